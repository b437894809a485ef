// announcer.cpp: the steps of recording, storing and playing announcements,
// with the texts the operator sees at each.
#include "announcer/announcer.h"

#include <sys/stat.h>

#include "folder/folder_guard.h"
#include "journal/journal.h"
#include "media/file_replacement.h"
#include "media/level.h"
#include "media/player.h"
#include "microphone/microphone.h"

namespace announcer {

namespace {

// Why an announcement that was stopped did not go out whole.
const char kStopped[] = "A stop was asked for while it went out.";

}  // namespace

Announcer::Announcer(Listener& listener, std::string first_chime, std::string second_chime,
                     std::chrono::milliseconds outside_wait)
    : listener_(listener),
      firstChime_(std::move(first_chime)),
      secondChime_(std::move(second_chime)),
      outsideWait_(outside_wait),
      worker_([this, alive = std::weak_ptr<bool>(alive_)](std::function<void()> task) {
          listener_.Post([alive, task = std::move(task)] {
              if (!alive.expired()) task();
          });
      }) {}

Announcer::~Announcer() {
    if (!worker_.running()) return;
    stopRequested_ = true;
    media::StopSound();
}

State Announcer::state() const {
    if (busy_ != State::Idle) return busy_;
    if (microphone_asap_stat) return State::RecordingInstant;
    if (microphone_stat) return State::RecordingPreset;
    return State::Idle;
}

void Announcer::StartInstant() {
    if (busy() || closed_) return;
    doing_ = "The instant announcement";
    if (microphone_stat) {
        Tell("The application is already recording for a stored message!");
    } else if (!microphone_asap_stat) {
        StartRecording(microphone_asap_stat);
    }
    ShowBoxes();
}

void Announcer::StopInstant() {
    if (busy() || closed_ || !microphone_asap_stat) return;
    if (TooSoonToStop()) return;
    doing_ = "The instant announcement";
    busy_ = State::Saving;
    stopRequested_ = false;
    // The last words reach the recording first.
    Then(mic_lag_ms, &Announcer::SaveInstant);
}

void Announcer::SaveInstant() {
    std::optional<SavedRecording> saved =
        StopRecording(microphone_asap_stat, "Nothing was played.");
    if (!saved) return EndStep();
    listener_.ShowStatus(kStatusFinished);
    goingOut_ = GoingOut{saved->recording.path(), std::move(saved), ""};
    Then(mic_lag_ms, &Announcer::PlayInstant);
}

void Announcer::PlayInstant() {
    if (stopRequested_) {
        listener_.ShowStatus(kStatusStart);
        return EndStep();
    }
    busy_ = State::Playing;
    listener_.ShowStatus(kStatusPlaying);
    GoOut(std::move(*goingOut_));
}

void Announcer::StartPresetRecording() {
    if (busy() || closed_) return;
    doing_ = "The preset recording";
    if (microphone_asap_stat) {
        Tell("The application is already recording for an instant message!");
    } else if (!microphone_stat) {
        StartRecording(microphone_stat);
    }
    ShowBoxes();
}

void Announcer::StopPresetRecording() {
    if (busy() || closed_ || !microphone_stat) return;
    if (TooSoonToStop()) return;
    doing_ = "The preset recording";
    busy_ = State::Saving;
    stopRequested_ = false;
    Then(mic_lag_ms, &Announcer::StorePreset);
}

void Announcer::StorePreset() {
    const std::optional<SavedRecording> saved =
        StopRecording(microphone_stat, "The preset was not changed.");
    if (!saved) return EndStep();
    listener_.ShowStatus(kStatusFinished);
    // Copied from the file just saved, never from whatever is under its name
    // now; the earlier preset is replaced only once the copy is whole on disk.
    // The preset is the one selected as the recording ends.
    const int preset = listener_.SelectedPreset();
    const parlaro::Result stored =
        media::ReplaceWithCopy(saved->recording.path(), folder::PresetFileName(preset));
    if (!stored.ok()) {
        listener_.ShowStatus(kStatusStart);
        Tell("The recording could not be stored in \"" + folder::PresetName(preset) +
             "\": " + Sentence(stored.error) + " The preset was not changed.");
    }
    // A note on a recording saved all the same is no failure: told, not
    // logged as one.
    if (!saved->note.empty()) Inform(saved->note);
    EndStep();
}

void Announcer::PlayPreset(int preset) {
    if (busy() || closed_) return;
    static_cast<void>(PlayStoredPreset(preset));  // the operator is told
    ShowBoxes();
}

parlaro::Result Announcer::PlayStoredPreset(int preset) {
    doing_ = folder::PresetName(preset);
    const parlaro::Result there = WorkingFolderIsThere();
    if (!there.ok()) return there;
    const std::string file = folder::PresetFileName(preset);
    struct stat stored;
    // A folder of that name holds no message either. Anything else that is
    // not a regular file (a named pipe, a device) is refused by the player,
    // which says what it is.
    if (stat(file.c_str(), &stored) != 0 || S_ISDIR(stored.st_mode)) {
        const std::string empty = "No message stored in this preset!";
        Tell(empty);
        return parlaro::Result::Failed(parlaro::Failure::BadFile, empty);
    }
    busy_ = State::Playing;
    stopRequested_ = false;
    GoOut(GoingOut{file, std::nullopt, ""});
    return {};
}

void Announcer::GoOut(GoingOut announcement) {
    goingOut_ = std::move(announcement);
    const std::vector<std::string> parts = {firstChime_, goingOut_->message, secondChime_};
    worker_.Start([this, parts]() -> Worker::Outcome {
        const parlaro::Result page = rooms_.Begin([this] { return !stopRequested_; }, parts);
        return [this, page] { Paged(page); };
    });
}

void Announcer::Paged(const parlaro::Result& page) {
    if (!page.ok()) {
        listener_.ShowStatus(kStatusStart);
        // A stop while it waited for the rooms is the operator's own doing.
        if (page.failure != parlaro::Failure::Stopped) Tell(page.error);
        // Nothing played, whatever the reason: the caller hears what was told.
        return EndStep(parlaro::Result::Failed(parlaro::Failure::NoAudio, page.error));
    }
    goingOut_->pageNote = page.note;
    if (carried_) {
        listener_.ShowStatus(kStatusPlaying);
        if (carried_->call.answerAtStart) {
            carried_->replied = true;
            carried_->call.reply(folder::Outcome::Done(
                folder::PresetName(carried_->call.request.preset) + " is going out."));
        }
    }
    journal::Journal(journal::Event::Started, doing_, caller_);
    // A stop that came while the rooms were paged plays nothing at all.
    if (stopRequested_) return Played(parlaro::Result::Failed(parlaro::Failure::Stopped, kStopped));
    const std::string message = goingOut_->message;
    worker_.Start([this, message]() -> Worker::Outcome {
        parlaro::Result played = media::PlayAnnouncement(firstChime_, message, secondChime_,
                                                         [this] { return !stopRequested_; });
        // A stop cuts the sound from the GUI thread: the player may see the
        // sound cut before it looks at the flag, and take it for a play that
        // another replaced, which worked.
        if (played.ok() && stopRequested_) {
            played = parlaro::Result::Failed(parlaro::Failure::Stopped, kStopped);
        }
        return [this, played] { Played(played); };
    });
}

void Announcer::Played(const parlaro::Result& played) {
    EndPage(goingOut_->message, played);
    if (goingOut_->instant) {
        // Nobody heard a failed one: never let the window suggest it went out.
        listener_.ShowStatus(played.ok() ? kStatusDone : kStatusStart);
        TellHowItWent(played, goingOut_->pageNote, "The announcement could not be played: ",
                      {goingOut_->instant->note, Sentence(played.note)});
    } else {
        if (played.failure == parlaro::Failure::Stopped) listener_.ShowStatus(kStatusStart);
        TellHowItWent(played, goingOut_->pageNote,
                      "This preset could not be played: ", {Sentence(played.note)});
    }
    EndStep(played);
}

void Announcer::EndStep(const parlaro::Result& played) {
    goingOut_.reset();
    busy_ = State::Idle;
    if (carried_) Answer(played);
    ShowBoxes();
}

void Announcer::StopWhatGoesOut() {
    if (busy()) {
        // The flag first: the play that the sound's stop ends reads it.
        stopRequested_ = true;
        media::StopSound();
        return;
    }
    media::StopSound();  // the closing chime
    if (!microphone_stat && !microphone_asap_stat) listener_.ShowStatus(kStatusStart);
}

void Announcer::Close(const std::string& why) {
    stopRequested_ = true;
    media::StopSound();
    RefuseOutsideCalls(why);
    closed_ = true;
    // A recording being saved is left as it is; what goes out ends now.
    worker_.Finish();
}

// ----------------------------------------------------------------------------
// calls from outside
// ----------------------------------------------------------------------------

void Announcer::Call(OutsideCall call) {
    if (closed_) {
        Refuse(call, "parlaro was closed before it could play.");
        return;
    }
    const folder::Request checked = folder::Checked(call.request);
    if (checked.kind == folder::Request::Kind::Refused) {
        Refuse(call, checked.error);
        return;
    }
    if (checked.kind == folder::Request::Kind::Stop) {
        // Only what goes out stops: a recording, or one being saved, is the
        // operator's and goes on.
        const bool goingOut = busy_ == State::Playing;
        RefuseOutsideCalls("A stop was asked for before it could play.");
        if (goingOut) StopWhatGoesOut();
        call.reply(folder::Outcome::Done(goingOut ? "Stopped the announcement going out."
                                                  : "Nothing was going out."));
        return;
    }
    if (checked.kind != folder::Request::Kind::PlayPreset) {
        Refuse(call, "Only a preset to play or a stop can be asked of the running parlaro.");
        return;
    }
    // The caller's own deadline counts from its request; a far one is held
    // to the wait.
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = now + outsideWait_;
    if (call.request.until && *call.request.until < deadline) deadline = *call.request.until;
    waiting_.push_back({std::move(call), deadline, now});
    ServeOutsideCalls();
}

void Announcer::ServeOutsideCalls() {
    // The closing chime of an announcement plays on after it returns:
    // a call from outside waits for it too.
    const bool idle = state() == State::Idle && !media::SoundIsPlaying();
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
    journal::Journal(journal::Event::Failed, Asked(call), call.request.caller, why);
    call.reply(folder::Outcome::Refused(why));
}

std::string Announcer::Asked(const OutsideCall& call) {
    if (call.request.kind == folder::Request::Kind::Stop) return "The stop";
    return folder::PresetName(call.request.preset);
}

// Plays a preset for a caller from outside: the status line shows it going
// out, and what would be a box for the operator goes to the caller.
void Announcer::Carry(OutsideCall call) {
    caller_ = call.request.caller;
    const int preset = call.request.preset;
    carried_ = CarriedCall{std::move(call), "", false};
    const parlaro::Result started = PlayStoredPreset(preset);
    if (!started.ok()) EndStep(started);
}

void Announcer::Answer(const parlaro::Result& played) {
    const CarriedCall carried = std::move(*carried_);
    carried_.reset();
    caller_ = "window";
    if (played.ok()) {
        listener_.ShowStatus(kStatusDone);
    } else if (played.failure != parlaro::Failure::Stopped) {
        listener_.ShowStatus(kStatusStart);
    }
    if (carried.replied) return;
    const std::string name = folder::PresetName(carried.call.request.preset);
    const std::string& told = carried.told;
    if (played.ok()) {
        carried.call.reply(
            folder::Outcome::Done("Played " + name + "." + (told.empty() ? "" : " " + told)));
    } else if (played.failure == parlaro::Failure::Stopped) {
        carried.call.reply(folder::Outcome::Refused(name + " was stopped while it went out."));
    } else {
        carried.call.reply(
            folder::Outcome::Refused(told.empty() ? name + " could not be played." : told));
    }
}

// ----------------------------------------------------------------------------
// the steps' helpers
// ----------------------------------------------------------------------------

void Announcer::Then(int milliseconds, void (Announcer::*next)()) {
    listener_.After(milliseconds, [this, next, alive = std::weak_ptr<bool>(alive_)] {
        // Once the program ends, a recording being saved is left as it is.
        if (alive.expired() || closed_) return;
        (this->*next)();
    });
}

// Whether a stop now would come within the desktop's double-click time of the
// recording's start: then it is the rest of a double click.
bool Announcer::TooSoonToStop() {
    int doubleClickMs = listener_.DoubleClickMs();
    if (doubleClickMs <= 0) doubleClickMs = 500;
    return Clock::now() - recordingStartedAt_ < std::chrono::milliseconds(doubleClickMs);
}

// Tells the operator when the working folder has gone away.
parlaro::Result Announcer::WorkingFolderIsThere() {
    const parlaro::Result there = folder::CheckWorkingFolder();
    if (there.ok()) return there;
    listener_.ShowStatus(kStatusStart);
    Tell(Sentence(there.error));
    return there;
}

// Starts a recording and raises `recording`, the flag of its kind. If none
// can start, tells the operator why and leaves everything as it was.
void Announcer::StartRecording(bool& recording) {
    if (!WorkingFolderIsThere().ok()) return;
    const MicrophoneResult opened = OpenMicrophone();
    if (!opened.ok()) {
        Tell("No recording could be started: " + Sentence(opened.error));
        return;
    }
    recording = true;
    recordingStartedAt_ = Clock::now();
    listener_.ShowStatus(kStatusRecording);
}

// Saves the recording, its last words heard, to the last-announcement file
// and lowers `recording`. If it could not be saved, or nothing was heard in
// it, tells the operator, with `whatIsLost`, goes back to the start text and
// returns nothing, so nothing stale or empty is played or stored. A remark on a recording that was
// saved all the same (the input was lost midway) comes in its note.
std::optional<Announcer::SavedRecording> Announcer::StopRecording(bool& recording,
                                                                  const std::string& whatIsLost) {
    const MicrophoneResult closed = CloseMicrophone();
    recording = false;
    if (!closed.ok()) {
        listener_.ShowStatus(kStatusStart);
        // A folder that went away is the likelier cause, and the one to mend.
        const parlaro::Result there = folder::CheckWorkingFolder();
        Tell((there.ok() ? "The recording could not be saved: " + Sentence(closed.error)
                         : Sentence(there.error)) +
             " " + whatIsLost);
        return std::nullopt;
    }
    const parlaro::ResultWith<double> measured = media::ReadPeak(closed.value.path());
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
void Announcer::TellHowItWent(const parlaro::Result& played, const std::string& pageNote,
                              const std::string& couldNotPlay,
                              const std::vector<std::string>& notesIfPlayed) {
    std::vector<std::string> told = {pageNote};
    if (played.ok()) {
        told.insert(told.end(), notesIfPlayed.begin(), notesIfPlayed.end());
    } else if (played.failure != parlaro::Failure::Stopped) {
        told.push_back(couldNotPlay + Sentence(played.error));
    }
    std::string all;
    for (const std::string& text : told) {
        if (!text.empty()) all += (all.empty() ? "" : " ") + text;
    }
    if (played.ok()) {
        journal::Journal(journal::Event::Ended, doing_, caller_, all);
    } else if (played.failure == parlaro::Failure::Stopped) {
        journal::Journal(journal::Event::Failed, doing_, caller_,
                         "stopped while it went out" + (all.empty() ? "" : ". " + all));
    } else {
        journal::Journal(journal::Event::Failed, doing_, caller_, all);
    }
    for (const std::string& text : told) {
        if (!text.empty()) Inform(text);
    }
}

void Announcer::EndPage(const std::string& message, const parlaro::Result& played) {
    if (!rooms_.paging()) return;
    // A stopped announcement's page ends at once.
    if (played.failure == parlaro::Failure::Stopped) {
        rooms_.End({});
    } else {
        rooms_.End({firstChime_, message, secondChime_});
    }
}

void Announcer::Tell(const std::string& text) {
    journal::Journal(journal::Event::Failed, doing_, caller_, text);
    Inform(text);
}

void Announcer::Inform(const std::string& text) {
    if (carried_) {
        carried_->told += (carried_->told.empty() ? "" : " ") + text;
    } else {
        boxes_.push_back(text);
    }
}

// A box runs an event loop of its own, in which calls from outside are
// carried out: the boxes are taken first, so that none is shown twice.
void Announcer::ShowBoxes() {
    std::deque<std::string> boxes;
    boxes.swap(boxes_);
    if (closed_) return;  // the log has them
    for (const std::string& text : boxes) listener_.ShowMessage(text);
}

// ----------------------------------------------------------------------------
// names and sentences
// ----------------------------------------------------------------------------

std::string Sentence(const std::string& text) {
    std::string sentence = text;
    if (!sentence.empty() && sentence.back() != '.') sentence += '.';
    return sentence;
}

}  // namespace announcer
