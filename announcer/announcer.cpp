// announcer.cpp: the steps of recording, storing and playing announcements,
// with the texts the operator sees at each.
#include "announcer/announcer.h"

#include <sys/stat.h>

#include <thread>

#include "announcer/journal.h"
#include "media/file_replacement.h"
#include "media/level.h"
#include "media/player.h"
#include "microphone.h"
#include "ui/folder_guard.h"

namespace announcer {

// Marks the announcer busy for the steps that save or play. At the end, input
// that arrived meanwhile is taken while still busy, so it is dropped rather
// than acted on afterwards (a double click on stop would otherwise start a
// new recording).
class Announcer::BusyScope {
public:
    BusyScope(Announcer* announcer, State state) : announcer_(announcer) {
        announcer_->busy_ = state;
        announcer_->stopRequested_ = false;
    }
    ~BusyScope() {
        announcer_->listener_.DropInputWhileBusy();
        announcer_->busy_ = State::Idle;
        announcer_->listener_.BusyEnded();
    }

private:
    Announcer* announcer_;
};

// Marks an operation as running, so that no call from outside starts inside
// it. The boxes it told are shown as it ends.
class Announcer::StepScope {
public:
    explicit StepScope(Announcer* announcer) : announcer_(announcer) { ++announcer_->depth_; }
    ~StepScope() {
        if (--announcer_->depth_ != 0) return;
        while (!announcer_->boxes_.empty()) {
            const std::string text = std::move(announcer_->boxes_.front());
            announcer_->boxes_.pop_front();
            announcer_->listener_.ShowMessage(text);
        }
    }

private:
    Announcer* announcer_;
};

Announcer::Announcer(Listener& listener, std::string first_chime, std::string second_chime,
                     std::chrono::milliseconds outside_wait)
    : listener_(listener),
      firstChime_(std::move(first_chime)),
      secondChime_(std::move(second_chime)),
      outsideWait_(outside_wait) {}

State Announcer::state() const {
    if (busy_ != State::Idle) return busy_;
    if (microphone_asap_stat) return State::RecordingInstant;
    if (microphone_stat) return State::RecordingPreset;
    return State::Idle;
}

void Announcer::StartInstant() {
    StepScope step(this);
    if (busy()) return;
    doing_ = "The instant announcement";
    if (microphone_stat) {
        Tell("The application is already recording for a stored message!");
        return;
    }
    if (!microphone_asap_stat) StartRecording(microphone_asap_stat);
}

void Announcer::StopInstant() {
    StepScope step(this);
    if (busy() || !microphone_asap_stat) return;
    if (TooSoonToStop()) return;
    doing_ = "The instant announcement";

    BusyScope saving(this, State::Saving);
    const std::optional<SavedRecording> saved =
        StopRecording(microphone_asap_stat, "Nothing was played.");
    if (!saved) return;
    listener_.ShowStatus(kStatusFinished);
    if (!WaitAlive(mic_lag_ms)) return;
    if (stopRequested_) {
        listener_.ShowStatus(kStatusStart);
        return;
    }
    busy_ = State::Playing;
    listener_.ShowStatus(kStatusPlaying);
    std::string pageNote;
    if (!BeginPage(saved->recording.path(), &pageNote)) return;
    Journal(Event::Started, doing_, caller_);
    const media::Result played = media::PlayAnnouncement(
        firstChime_, saved->recording.path(), secondChime_, [this] { return KeepPlaying(); });
    EndPage(saved->recording.path(), played);
    // Nobody heard a failed one: never let the window suggest it went out.
    listener_.ShowStatus(played.ok() ? kStatusDone : kStatusStart);
    TellHowItWent(played, pageNote,
                  "The announcement could not be played: ", {saved->note, Sentence(played.note)});
}

void Announcer::StartPresetRecording() {
    StepScope step(this);
    if (busy()) return;
    doing_ = "The preset recording";
    if (microphone_asap_stat) {
        Tell("The application is already recording for an instant message!");
        return;
    }
    if (!microphone_stat) StartRecording(microphone_stat);
}

void Announcer::StopPresetRecording() {
    StepScope step(this);
    if (busy() || !microphone_stat) return;
    if (TooSoonToStop()) return;
    doing_ = "The preset recording";

    BusyScope saving(this, State::Saving);
    const std::optional<SavedRecording> saved =
        StopRecording(microphone_stat, "The preset was not changed.");
    if (!saved) return;
    listener_.ShowStatus(kStatusFinished);
    // Copied from the file just saved, never from whatever is under its name
    // now; the earlier preset is replaced only once the copy is whole on disk.
    // The preset is the one selected as the recording ends.
    const int preset = listener_.SelectedPreset();
    const media::Result stored =
        media::ReplaceWithCopy(saved->recording.path(), PresetFileName(preset));
    if (!stored.ok()) {
        listener_.ShowStatus(kStatusStart);
        Tell("The recording could not be stored in \"" + PresetName(preset) +
             "\": " + Sentence(stored.error) + " The preset was not changed.");
    }
    if (!saved->note.empty()) Tell(saved->note);
}

void Announcer::PlayPreset(int preset) {
    StepScope step(this);
    if (busy()) return;
    static_cast<void>(PlayStoredPreset(preset));  // the operator was told
}

media::Result Announcer::PlayStoredPreset(int preset, const std::function<void()>& starting) {
    doing_ = PresetName(preset);
    if (!WorkingFolderIsThere()) return media::Result::Failed(media::Failure::Disk, "");
    const std::string file = PresetFileName(preset);
    struct stat stored;
    // A folder of that name holds no message either. Anything else that is
    // not a regular file (a named pipe, a device) is refused by the player,
    // which says what it is.
    if (stat(file.c_str(), &stored) != 0 || S_ISDIR(stored.st_mode)) {
        Tell("No message stored in this preset!");
        return media::Result::Failed(media::Failure::BadFile, "");
    }
    BusyScope playing(this, State::Playing);
    std::string pageNote;
    if (!BeginPage(file, &pageNote)) return media::Result::Failed(media::Failure::NoAudio, "");
    if (starting) starting();
    Journal(Event::Started, doing_, caller_);
    const media::Result played =
        media::PlayAnnouncement(firstChime_, file, secondChime_, [this] { return KeepPlaying(); });
    EndPage(file, played);
    if (played.failure == media::Failure::Stopped) listener_.ShowStatus(kStatusStart);
    TellHowItWent(played, pageNote, "This preset could not be played: ", {Sentence(played.note)});
    return played;
}

void Announcer::StopWhatGoesOut() {
    media::StopSound();
    if (busy()) {
        stopRequested_ = true;
    } else if (!microphone_stat && !microphone_asap_stat) {
        listener_.ShowStatus(kStatusStart);
    }
}

// ----------------------------------------------------------------------------
// calls from outside
// ----------------------------------------------------------------------------

void Announcer::Call(OutsideCall call) {
    if (call.action == OutsideCall::Action::Stop) {
        // Only what goes out stops: a recording, or one being saved, is the
        // operator's and goes on.
        const bool goingOut = busy_ == State::Playing;
        RefuseOutsideCalls("A stop was asked for before it could play.");
        if (goingOut) StopWhatGoesOut();
        call.reply(
            {true, goingOut ? "Stopped the announcement going out." : "Nothing was going out."});
        return;
    }
    if (call.preset < 0 || call.preset >= kPresets) {
        Refuse(call, "There is no preset " + std::to_string(call.preset + 1) +
                         ": presets go from 1 to " + std::to_string(kPresets) + ".");
        return;
    }
    // The caller's own deadline counts from its request; a far one is held
    // to the wait.
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = now + outsideWait_;
    if (call.deadline && *call.deadline < deadline) deadline = *call.deadline;
    waiting_.push_back({std::move(call), deadline, now});
    ServeOutsideCalls();
}

void Announcer::ServeOutsideCalls() {
    // The closing chime of an announcement plays on after it returns:
    // a call from outside waits for it too.
    const bool idle = depth_ == 0 && state() == State::Idle && !media::SoundIsPlaying();
    const std::string wait = std::to_string(outsideWait_.count() / 1000) + " s";
    const auto now = Clock::now();
    // A call whose caller has gone, or whose time has passed, is never played.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        std::string why;
        if (now >= it->deadline) {
            why = idle || it->deadline < it->arrived
                      ? "parlaro could not take the call within " + wait +
                            " of its request: nothing was played."
                      : "The program was busy with a recording or an announcement for " + wait +
                            ": nothing was played.";
        } else if (it->call.gone && it->call.gone()) {
            why = "The caller hung up before it could play.";
        }
        if (why.empty()) {
            ++it;
            continue;
        }
        const OutsideCall late = std::move(it->call);
        it = waiting_.erase(it);
        Refuse(late, why);
    }
    if (!idle || waiting_.empty()) return;
    OutsideCall call = std::move(waiting_.front().call);
    waiting_.pop_front();
    if (call.taken) call.taken();
    Carry(std::move(call));
    // The next one waits for this one's closing chime.
}

void Announcer::RefuseOutsideCalls(const std::string& why) {
    std::deque<WaitingCall> refused;
    refused.swap(waiting_);
    for (WaitingCall& waiting : refused) Refuse(waiting.call, why);
}

void Announcer::Refuse(const OutsideCall& call, const std::string& why) {
    Journal(Event::Failed, PresetName(call.preset), call.caller, why);
    call.reply({false, why});
}

// Plays a preset for a caller from outside: the status line shows it going
// out, and what would be a box for the operator goes to the caller.
void Announcer::Carry(OutsideCall call) {
    StepScope step(this);
    std::string told;
    toCaller_ = &told;
    caller_ = call.caller;
    bool replied = false;
    const std::string name = PresetName(call.preset);
    const media::Result played = PlayStoredPreset(call.preset, [&] {
        listener_.ShowStatus(kStatusPlaying);
        if (call.answerAtStart) {
            replied = true;
            call.reply({true, name + " is going out."});
        }
    });
    toCaller_ = nullptr;
    caller_ = "window";
    if (played.ok()) {
        listener_.ShowStatus(kStatusDone);
    } else if (played.failure != media::Failure::Stopped) {
        listener_.ShowStatus(kStatusStart);
    }
    if (replied) return;
    if (played.ok()) {
        call.reply({true, "Played " + name + "." + (told.empty() ? "" : " " + told)});
    } else if (played.failure == media::Failure::Stopped) {
        call.reply({false, name + " was stopped while it went out."});
    } else {
        call.reply({false, told.empty() ? name + " could not be played." : told});
    }
}

// ----------------------------------------------------------------------------
// the steps' helpers
// ----------------------------------------------------------------------------

// Keeps the window alive while a play waits; false once a stop or the end
// of the program was asked for.
bool Announcer::KeepPlaying() {
    const bool alive = listener_.KeepAlive();
    return alive && !stopRequested_;
}

// Waits, keeping the window alive. Returns false when the program is to end;
// a stop is for the caller to look at.
bool Announcer::WaitAlive(int milliseconds) {
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < end) {
        if (!listener_.KeepAlive()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Whether a stop now would come within the desktop's double-click time of the
// recording's start: then it is the rest of a double click.
bool Announcer::TooSoonToStop() {
    int doubleClickMs = listener_.DoubleClickMs();
    if (doubleClickMs <= 0) doubleClickMs = 500;
    return Clock::now() - recordingStartedAt_ < std::chrono::milliseconds(doubleClickMs);
}

// Tells the operator when the working folder has gone away.
bool Announcer::WorkingFolderIsThere() {
    const media::Result there = CheckWorkingFolder();
    if (there.ok()) return true;
    listener_.ShowStatus(kStatusStart);
    Tell(Sentence(there.error));
    return false;
}

// Starts a recording and raises `recording`, the flag of its kind. If none
// can start, tells the operator why and leaves everything as it was.
void Announcer::StartRecording(bool& recording) {
    if (!WorkingFolderIsThere()) return;
    const MicrophoneResult opened = OpenMicrophone();
    if (!opened.ok()) {
        Tell("No recording could be started: " + Sentence(opened.error));
        return;
    }
    recording = true;
    recordingStartedAt_ = Clock::now();
    listener_.ShowStatus(kStatusRecording);
}

// Waits for the last words, saves the recording to the last-announcement
// file and lowers `recording`. If it could not be saved, or nothing was heard
// in it, tells the operator, with `whatIsLost`, goes back to the start text
// and returns nothing, so nothing stale or empty is played or stored; nothing
// too when the program is to end meanwhile. A remark on a recording that was
// saved all the same (the input was lost midway) comes in its note.
std::optional<Announcer::SavedRecording> Announcer::StopRecording(bool& recording,
                                                                  const std::string& whatIsLost) {
    if (!WaitAlive(mic_lag_ms)) return std::nullopt;
    const MicrophoneResult closed = CloseMicrophone();
    recording = false;
    if (!closed.ok()) {
        listener_.ShowStatus(kStatusStart);
        // A folder that went away is the likelier cause, and the one to mend.
        const media::Result there = CheckWorkingFolder();
        Tell((there.ok() ? "The recording could not be saved: " + Sentence(closed.error)
                         : Sentence(there.error)) +
             " " + whatIsLost);
        return std::nullopt;
    }
    const media::ResultWith<double> measured = media::ReadPeak(closed.value.path());
    if (!measured.ok()) {
        // What cannot be read back must not go out, nor be stored.
        listener_.ShowStatus(kStatusStart);
        Tell("The recording could not be read back: " + Sentence(measured.error) + " " +
             whatIsLost);
        return std::nullopt;
    }
    if (measured.value < kHeardPeak) {
        listener_.ShowStatus(kStatusStart);
        Tell("Nothing was heard from the microphone: check that it is plugged in and not muted. " +
             whatIsLost);
        return std::nullopt;
    }
    return SavedRecording{closed.value,
                          closed.note.empty() ? std::string() : Sentence(closed.note)};
}

// Logs an announcement that went out once, as it ended: played, with what
// the operator is told beside it, or failed, and why. The sentences are told
// as they were: the page's note first, one box each.
void Announcer::TellHowItWent(const media::Result& played, const std::string& pageNote,
                              const std::string& couldNotPlay,
                              const std::vector<std::string>& notesIfPlayed) {
    std::vector<std::string> told = {pageNote};
    if (played.ok()) {
        told.insert(told.end(), notesIfPlayed.begin(), notesIfPlayed.end());
    } else if (played.failure != media::Failure::Stopped) {
        told.push_back(couldNotPlay + Sentence(played.error));
    }
    std::string all;
    for (const std::string& text : told) {
        if (!text.empty()) all += (all.empty() ? "" : " ") + text;
    }
    if (played.ok()) {
        Journal(Event::Ended, doing_, caller_, all);
    } else if (played.failure == media::Failure::Stopped) {
        Journal(Event::Failed, doing_, caller_,
                "stopped while it went out" + (all.empty() ? "" : ". " + all));
    } else {
        Journal(Event::Failed, doing_, caller_, all);
    }
    for (const std::string& text : told) {
        if (!text.empty()) Inform(text);
    }
}

bool Announcer::BeginPage(const std::string& message, std::string* told) {
    const RoomsPaging::Start page =
        rooms_.Begin([this] { return KeepPlaying(); }, {firstChime_, message, secondChime_});
    *told = page.told;
    if (page.play) return true;
    listener_.ShowStatus(kStatusStart);
    if (!page.told.empty()) Tell(page.told);
    return false;
}

void Announcer::EndPage(const std::string& message, const media::Result& played) {
    if (!rooms_.paging()) return;
    // A stopped announcement's page ends at once.
    if (played.failure == media::Failure::Stopped) {
        rooms_.End({});
    } else {
        rooms_.End({firstChime_, message, secondChime_});
    }
}

void Announcer::Tell(const std::string& text) {
    Journal(Event::Failed, doing_, caller_, text);
    Inform(text);
}

void Announcer::Inform(const std::string& text) {
    if (toCaller_ != nullptr) {
        *toCaller_ += (toCaller_->empty() ? "" : " ") + text;
        return;
    }
    if (depth_ > 0) {
        boxes_.push_back(text);
    } else {
        listener_.ShowMessage(text);
    }
}

// ----------------------------------------------------------------------------
// names and sentences
// ----------------------------------------------------------------------------

std::string Sentence(const std::string& text) {
    std::string sentence = text;
    if (!sentence.empty() && sentence.back() != '.') sentence += '.';
    return sentence;
}

std::string PresetFileName(int preset) {
    return std::to_string(preset) + "_preset.wav";
}

}  // namespace announcer
