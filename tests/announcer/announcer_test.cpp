// announcer_test.cpp: the announcer without a window: its operations in each
// state, what it shows in what order, and what goes out of the test
// desktop's speaker, with real recording and playback.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "announcer/announcer.h"
#include "audio_rig.h"
#include "event_loop_listener.h"
#include "folder/folder_guard.h"
#include "folder/request.h"
#include "folder/room_choice.h"
#include "media/player.h"
#include "microphone/microphone.h"

namespace {

using namespace media_test;
using announcer::Announcer;
using announcer::State;
using Events = std::vector<std::string>;

// The three tones differ so that ToneLevel can tell from one capture which sound went out. The
// room hum at 150 Hz lies apart from them too.
constexpr double kFirstChimeHz = 880;
constexpr double kSecondChimeHz = 1320;
constexpr double kPresetHz = 500;

// Stands in for the window: writes down what it is asked to show, in order.
class RecordingListener : public EventLoopListener {
public:
    // Status texts and boxes share this one list, told apart by the prefixes "status:" and "box:",
    // so a test can check their order against each other.
    Events events;
    // Runs of the same state are stored once: Saving, Saving, Playing becomes {Saving, Playing}. A
    // state that comes back after another one is stored again.
    std::vector<State> statesWhileWaiting;
    // Counted from zero, as the announcer takes presets: 2 stands for the file 2_preset.wav.
    int selected = 0;
    // Runs at every turn of the loop while busy, as the window's own events would.
    std::function<void()> whileWaiting;
    Announcer* announcer = nullptr;

    void ShowStatus(const std::string& text) override { events.push_back("status:" + text); }
    void ShowMessage(const std::string& text) override { events.push_back("box:" + text); }
    void WhileBusy(Announcer& busy) override {
        if (statesWhileWaiting.empty() || statesWhileWaiting.back() != busy.state()) {
            statesWhileWaiting.push_back(busy.state());
        }
        if (whileWaiting) whileWaiting();
    }
    int SelectedPreset() override { return selected; }
    // PastDoubleClick sleeps 150 ms to get beyond these 100 ms. Raising this value without
    // lengthening that sleep would make the tests' stops count as the rest of a double click.
    int DoubleClickMs() override { return 100; }
};

double ToneLevel(const std::vector<float>& samples, double frequency) {
    // Goertzel power per sample.
    const double k = 2 * std::cos(2 * M_PI * frequency / SpeakerCapture::kRate);
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s = x + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Without this an empty capture would divide zero by zero, and comparisons with NaN are false.
    // Returning 0 makes it count as silence: checks for a tone fail and checks for quiet pass.
    if (samples.empty()) return 0;
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / samples.size() / samples.size();
}

class AnnouncerTest : public testing::Test {
protected:
    void SetUp() override {
        // The player is the process's own: a test that hears the speaker
        // must not hear an earlier test's closing chime.
        ASSERT_FALSE(media::SoundIsPlaying()) << "an earlier test left a sound playing";
        // These microphone flags are shared by the whole process, not owned by the announcer, so a
        // recording left by another test would otherwise be seen here.
        microphone_stat = false;
        microphone_asap_stat = false;
        // The folder comes first because the files below have relative names. The chimes are then
        // written before the announcer is built with their names.
        folder = std::make_unique<ScratchFolder>("announcer");
        folder::RememberWorkingFolder();
        const int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        WriteTone("tone_chime1.wav", 44100, 1, format, 0.3, kFirstChimeHz);
        WriteTone("tone_chime2.wav", 44100, 1, format, 0.3, kSecondChimeHz);
        // A faint hum (-50 dBFS): a room is never digitally silent, so the
        // microphone does not count as muted.
        WriteTone(".room.wav", 16000, 1, format, 60, 150, 0.003);
        // The hum's file has to be complete before it is fed, and the feeding starts before the
        // announcer exists, so that any recording a test starts finds sound on the microphone.
        roomTone = StartFeedingMicrophone(".room.wav");
        subject = std::make_unique<Announcer>(listener, "tone_chime1.wav", "tone_chime2.wav");
        listener.announcer = subject.get();
    }
    void TearDown() override {
        // The closing chime plays on after an announcement returns.
        media::StopSound();
        // Several tests end with a recording still running, such as those that check that a
        // refusal leaves it alone. Only the shared flags tell of it here, which also covers a
        // recording started by a second announcer made inside a test.
        if (microphone_stat || microphone_asap_stat) CloseMicrophone();
        microphone_stat = false;
        microphone_asap_stat = false;
        // TearDown runs even when the assertion at the top of SetUp ended it early. Then roomTone
        // is still -1, which names no process of this test, and both pointers are null, for which
        // reset does nothing.
        if (roomTone > 0) Finish(roomTone, SIGTERM);
        subject.reset();
        folder.reset();
    }
    // Past the double-click time since the recording's start.
    static void PastDoubleClick() { usleep(150 * 1000); }

    // Declared before the announcer, which is constructed with it, so the listener is destroyed
    // after it.
    RecordingListener listener;
    std::unique_ptr<Announcer> subject;
    std::unique_ptr<ScratchFolder> folder;
    pid_t roomTone = -1;
};

TEST_F(AnnouncerTest, InstantAnnouncementGoesOutBetweenTheChimesWithTheWindowsTexts) {
    subject->StartInstant();
    EXPECT_EQ(subject->state(), State::RecordingInstant);
    PastDoubleClick();
    // Capturing begins while the recording still runs, before the stop that leads to the chimes,
    // so the opening chime cannot be missed.
    SpeakerCapture speaker;
    subject->StopInstant();
    listener.RunUntilIdle(*subject);
    // The chime files last 0.3 s, so 400 ms covers the closing one to its end before the capture
    // stops.
    usleep(400 * 1000);  // the closing chime plays on after the call
    const std::vector<float> heard = speaker.Stop();

    EXPECT_EQ(subject->state(), State::Idle);
    EXPECT_EQ(listener.events, (Events{std::string("status:") + announcer::kStatusRecording,
                                       std::string("status:") + announcer::kStatusFinished,
                                       std::string("status:") + announcer::kStatusPlaying,
                                       std::string("status:") + announcer::kStatusDone}));
    // RunUntilIdle starts after the stop click, so the recording state is not among the states
    // seen. Saving must come before Playing, and neither may return.
    EXPECT_EQ(listener.statesWhileWaiting, (std::vector<State>{State::Saving, State::Playing}));
    EXPECT_GT(ToneLevel(heard, kFirstChimeHz), 1e-5) << "no first chime";
    EXPECT_GT(ToneLevel(heard, kSecondChimeHz), 1e-5) << "no second chime";
}

TEST_F(AnnouncerTest, PresetIsStoredUnderTheSelectionAtItsEndAndPlaysFromThere) {
    // The selection is 0 at the start and 2 at the stop. Preset 0 staying without a file proves
    // that the selection at the start click plays no part in where the recording goes.
    listener.selected = 0;
    subject->StartPresetRecording();
    EXPECT_EQ(subject->state(), State::RecordingPreset);
    PastDoubleClick();
    listener.selected = 2;  // changed while the operator speaks
    subject->StopPresetRecording();
    listener.RunUntilIdle(*subject);
    EXPECT_EQ(subject->state(), State::Idle);
    EXPECT_FALSE(FileExists("0_preset.wav"));
    ASSERT_TRUE(FileExists("2_preset.wav"));
    // Compared byte by byte: the stored preset must be the same recording as the last
    // announcement, not a second one made alongside it.
    EXPECT_EQ(FileBytes("2_preset.wav"), FileBytes("LastAnnouncement.wav"));

    // Clears what the recording wrote down, so that the play below is judged alone.
    listener.events.clear();
    listener.statesWhileWaiting.clear();
    subject->PlayPreset(2);
    listener.RunUntilIdle(*subject);
    EXPECT_EQ(listener.statesWhileWaiting, std::vector<State>{State::Playing});
    // A preset played from the window leaves the status line untouched. A call from outside that
    // plays a preset does change it, as a later test expects.
    EXPECT_EQ(listener.events, Events{});
}

// What each operation does when it does not fit the state: the operator's
// work goes on and a box says why, exactly as the window shows it.
struct Refusal {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within its table.
    const char* name;
    // Brings the idle announcer into the state in which the operation is then tried.
    std::function<void(Announcer&)> enter;
    std::function<void(Announcer&)> operation;
    State after;
    // The expected box texts without their "box:" prefix. An empty list means that the operation
    // is ignored without a word.
    Events boxes;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

// Takes the announcer, listener and scratch folder from the fixture and the table row from the
// parameter interface.
class Refusals : public AnnouncerTest, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, LeaveTheStateAsItWasAndSayWhy) {
    const Refusal& row = GetParam();
    row.enter(*subject);
    // Forgets what entering the state showed, so that only boxes from the operation itself are
    // counted.
    listener.events.clear();
    row.operation(*subject);
    EXPECT_EQ(subject->state(), row.after);
    Events boxes;
    for (const std::string& event : listener.events) {
        // rfind with position 0 matches at the very start only, which makes it a test for the
        // prefix. The 4 skips the characters of "box:".
        if (event.rfind("box:", 0) == 0) boxes.push_back(event.substr(4));
    }
    EXPECT_EQ(boxes, row.boxes);
}

// Each of these serves either to enter a state or as the operation that is tried: the first two
// rows use the same pair of starts in opposite roles.
const auto kIdle = [](Announcer&) {};
const auto kInstant = [](Announcer& a) { a.StartInstant(); };
const auto kPreset = [](Announcer& a) { a.StartPresetRecording(); };

// Presets are counted from zero, so PlayPreset(4) looks for 4_preset.wav, and the folder row puts
// a directory under just that name. The last two rows stop right after the start, well inside the
// listener's 100 ms, and expect the recording to go on with no box.
const Refusal kRefusals[] = {
    {"InstantDuringPresetRecording",
     kPreset,
     kInstant,
     State::RecordingPreset,
     {"The application is already recording for a stored message!"}},
    {"PresetDuringInstantRecording",
     kInstant,
     kPreset,
     State::RecordingInstant,
     {"The application is already recording for an instant message!"}},
    {"PlayOfAnEmptyPreset",
     kIdle,
     [](Announcer& a) { a.PlayPreset(4); },
     State::Idle,
     {"No message stored in this preset!"}},
    {"PlayOfAFolderNamedLikeAPreset",
     [](Announcer&) { mkdir("4_preset.wav", 0700); },
     [](Announcer& a) { a.PlayPreset(4); },
     State::Idle,
     {"No message stored in this preset!"}},
    // Within the double-click time a stop is the rest of a double click.
    {"StopOfAnInstantRecordingTooSoon",
     kInstant,
     [](Announcer& a) { a.StopInstant(); },
     State::RecordingInstant,
     {}},
    {"StopOfAPresetRecordingTooSoon",
     kPreset,
     [](Announcer& a) { a.StopPresetRecording(); },
     State::RecordingPreset,
     {}},
};

// The generator replaces GoogleTest's numbered suffixes with the row names, so one row can be
// picked by name in a filter.
INSTANTIATE_TEST_SUITE_P(Announcer, Refusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AnnouncerTest, StopCutsThePresetGoingOutAndGoesBackToTheStartText) {
    WriteTone("1_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20, kPresetHz);
    // Counts busy turns of the loop. The comparison with exactly 200 makes the stop happen once
    // although the count goes on rising, and the 20 s preset leaves time for that many turns.
    int waits = 0;
    // Stop once the message is well under way, as Escape would.
    listener.whileWaiting = [&] {
        if (++waits == 200) subject->StopWhatGoesOut();
    };
    subject->PlayPreset(1);
    listener.RunUntilIdle(*subject);
    // Shows that the stop was really asked for. Without it, a play that ended early would leave
    // the test checking an ordinary end.
    EXPECT_GE(waits, 200) << "the play ended by itself";
    EXPECT_EQ(subject->state(), State::Idle);
    EXPECT_EQ(listener.events, Events{std::string("status:") + announcer::kStatusStart});
}

// Escape in the half second between the stop click of an instant
// announcement and its chimes (first the last words, then the wait after
// "Recording finished.."): nothing goes out, and the status line goes back
// to its start text.
struct StopMoment {
    const char* name;
    const char* shownThen;  // the status line's text at that moment
};

void PrintTo(const StopMoment& moment, std::ostream* out) {
    *out << moment.name;
}

// One test body serves both moments: each row names the status text during which the stop comes.
class StopsBeforeThePlayback : public AnnouncerTest,
                               public testing::WithParamInterface<StopMoment> {};

TEST_P(StopsBeforeThePlayback, PlayNothingAndGoBackToTheStartText) {
    subject->StartInstant();
    PastDoubleClick();
    const std::string shownThen = std::string("status:") + GetParam().shownThen;
    bool stopped = false;
    listener.whileWaiting = [&] {
        // The stop fires once, and only while saving with the row's text as the latest event.
        // StartInstant has already shown a status, so the list is not empty when back() is called.
        if (stopped || subject->state() != State::Saving || listener.events.back() != shownThen) {
            return;
        }
        stopped = true;
        subject->StopWhatGoesOut();
    };
    // Both captures start before the stop click, so neither a chime nor a log line that follows it
    // can slip past.
    SpeakerCapture speaker;
    testing::internal::CaptureStderr();
    subject->StopInstant();
    listener.RunUntilIdle(*subject);
    usleep(400 * 1000);  // where a closing chime would still play
    const std::string log = testing::internal::GetCapturedStderr();
    const std::vector<float> heard = speaker.Stop();

    // Without this check the test could pass although the moment it is about never came.
    EXPECT_TRUE(stopped) << "no wait while \"" << GetParam().shownThen << "\" was shown";
    EXPECT_EQ(subject->state(), State::Idle);
    // Both rows expect the "finished" text, even the one that stops while the recording text is
    // still shown: a stop in the last words does not keep that step from being announced. The
    // playing text must be missing.
    EXPECT_EQ(listener.events, (Events{std::string("status:") + announcer::kStatusRecording,
                                       std::string("status:") + announcer::kStatusFinished,
                                       std::string("status:") + announcer::kStatusStart}));
    // The limit for silence is 1e-7, a hundredth of the 1e-5 that other tests require for a heard
    // tone, so noise between the two counts as neither.
    EXPECT_LT(ToneLevel(heard, kFirstChimeHz), 1e-7) << "the first chime was heard";
    EXPECT_LT(ToneLevel(heard, kSecondChimeHz), 1e-7) << "the second chime was heard";
    // The log can be read from standard error only where no journal takes it. Elsewhere the
    // captured text proves nothing and is not checked.
    if (!FileExists("/run/systemd/journal/socket")) {
        EXPECT_EQ(log, "") << "logged as going out";
    }
}

const StopMoment kStopMoments[] = {
    {"WhileTheLastWordsAreRecorded", announcer::kStatusRecording},
    {"AfterTheRecordingIsSaved", announcer::kStatusFinished},
};

INSTANTIATE_TEST_SUITE_P(Announcer, StopsBeforeThePlayback, testing::ValuesIn(kStopMoments),
                         [](const testing::TestParamInfo<StopMoment>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AnnouncerTest, EveryOtherRequestIsDroppedWhileItPlays) {
    WriteTone("1_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, kPresetHz);
    bool tried = false;
    // The hook runs on every busy turn, so the flag limits the three requests to one round. It is
    // set before they are made.
    listener.whileWaiting = [&] {
        if (tried) return;
        tried = true;
        subject->StartInstant();
        subject->StartPresetRecording();
        subject->PlayPreset(1);
    };
    subject->PlayPreset(1);
    listener.RunUntilIdle(*subject);
    EXPECT_TRUE(tried);
    EXPECT_EQ(subject->state(), State::Idle);
    // The events alone could miss a recording that was started quietly, so the microphone's own
    // flags are checked too.
    EXPECT_FALSE(microphone_stat || microphone_asap_stat) << "a recording started meanwhile";
    // Unlike a request that does not fit a recording, one made during a play is dropped without a
    // box.
    EXPECT_EQ(listener.events, Events{});
}

TEST(AnnouncerNames, PresetsAreNamedAsTheSelectorShowsThemAndStoredFromZero) {
    // The shown number is the stored one plus one: preset 0 is "Announcement #1" in 0_preset.wav,
    // and preset 8 is "#9" in 8_preset.wav. The valid range is thus 0 to 8, and its two neighbours
    // -1 and 9 are tried below.
    EXPECT_EQ(folder::PresetName(0), "Announcement #1");
    EXPECT_EQ(folder::PresetName(8), "Announcement #9");
    EXPECT_EQ(folder::PresetFileName(0), "0_preset.wav");
    EXPECT_EQ(folder::PresetFileName(8), "8_preset.wav");
    EXPECT_EQ(folder::PresetRange(), "1 to 9");
    EXPECT_TRUE(folder::IsPreset(0));
    EXPECT_TRUE(folder::IsPreset(8));
    EXPECT_FALSE(folder::IsPreset(-1));
    EXPECT_FALSE(folder::IsPreset(9));
    // The full stop is added only where the text lacks one, so passing a finished sentence does
    // not double it.
    EXPECT_EQ(announcer::Sentence("no device"), "no device.");
    EXPECT_EQ(announcer::Sentence("Done."), "Done.");
}

}  // namespace

namespace {

// ----------------------------------------------------------------------------
// calls from outside
// ----------------------------------------------------------------------------

struct Answers {
    // Answers in the order they came. Tests check the count before they index, since a missing
    // answer or a second one to the same call is a fault in itself.
    std::vector<folder::Outcome> said;
    announcer::OutsideCall Play(int preset, bool atStart = false) {
        announcer::OutsideCall call;
        call.request.kind = folder::Request::Kind::PlayPreset;
        call.request.preset = preset;
        call.request.caller = "test";
        call.answerAtStart = atStart;
        // The reply holds a pointer to this object, so the object must stay where it is for as
        // long as a call made from it may still be answered.
        call.reply = [this](const folder::Outcome& answer) { said.push_back(answer); };
        return call;
    }
    announcer::OutsideCall Stop() {
        // Starts from a play call to share its caller name and reply, then changes the kind. The
        // preset of 0 is left over and means nothing for a stop.
        announcer::OutsideCall call = Play(0);
        call.request.kind = folder::Request::Kind::Stop;
        return call;
    }
};

// Keeps the "box:" prefix, so expected lists given to this helper's result need it too. The table
// of refusals compares texts without it.
Events Boxes(const Events& events) {
    Events boxes;
    for (const std::string& event : events) {
        if (event.rfind("box:", 0) == 0) boxes.push_back(event);
    }
    return boxes;
}

TEST_F(AnnouncerTest, CallFromOutsideWaitsForTheOperatorsAnnouncementThenPlays) {
    WriteTone("2_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, kPresetHz);
    Answers answers;
    subject->StartInstant();
    // The operator is recording, so the call is queued. Serving the queue at once must not start
    // it or answer it.
    subject->Call(answers.Play(2));
    subject->ServeOutsideCalls();
    EXPECT_TRUE(answers.said.empty()) << "it cut into the recording";
    EXPECT_EQ(subject->state(), State::RecordingInstant);

    PastDoubleClick();
    // While the operator's announcement goes out, the call waits too.
    listener.whileWaiting = [&] { subject->ServeOutsideCalls(); };
    subject->StopInstant();
    listener.RunUntilIdle(*subject);
    EXPECT_TRUE(answers.said.empty()) << "it cut into the announcement";
    // The hook is removed before the closing chime is checked, so from here on the queue is served
    // only where the test does it by hand.
    listener.whileWaiting = nullptr;
    // Its closing chime still plays.
    subject->ServeOutsideCalls();
    EXPECT_TRUE(answers.said.empty()) << "it cut into the closing chime";

    SpeakerCapture speaker;
    listener.events.clear();
    // Stands in for the window's 100 ms timer: serve the queue, wait, and let the loop turn. 500
    // tries of 10 ms give at least 5 s for the chime to end and the preset to play before the test
    // gives up.
    for (int tries = 0; answers.said.empty() && tries < 500; ++tries) {
        subject->ServeOutsideCalls();
        usleep(10 * 1000);
        listener.Turn();
    }
    const std::vector<float> heard = speaker.Stop();
    ASSERT_EQ(answers.said.size(), 1u);
    EXPECT_TRUE(answers.said[0].done());
    // The request carried preset 2, which the operator knows as number 3.
    EXPECT_EQ(answers.said[0].text, "Played Announcement #3.");
    EXPECT_GT(ToneLevel(heard, kPresetHz), 1e-5) << "the preset was not heard";
    EXPECT_EQ(listener.events, (Events{std::string("status:") + announcer::kStatusPlaying,
                                       std::string("status:") + announcer::kStatusDone}));
}

TEST_F(AnnouncerTest, CallFromOutsideIsRefusedWhenTheOperatorTakesLongerThanItsWait) {
    listener.whileWaiting = nullptr;
    // A second announcer on the same listener, with a waiting time of zero: a call that cannot be
    // taken at once has no time left.
    Announcer impatient(listener, "tone_chime1.wav", "tone_chime2.wav",
                        std::chrono::milliseconds(0));
    WriteTone("0_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, kPresetHz);
    Answers answers;
    impatient.StartPresetRecording();
    testing::internal::CaptureStderr();
    // Nothing serves the queue afterwards, so the answer checked below must have come from within
    // Call itself.
    impatient.Call(answers.Play(0));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(answers.said.size(), 1u);
    EXPECT_FALSE(answers.said[0].done());
    // The 0 s in this text is the waiting time given to the constructor above, not a measured
    // time.
    EXPECT_EQ(answers.said[0].text,
              "The program was busy with a recording or an announcement for 0 s: nothing was "
              "played.");
    EXPECT_EQ(impatient.state(), State::RecordingPreset) << "the operator's recording was cut";
    if (!FileExists("/run/systemd/journal/socket")) {
        EXPECT_EQ(
            log, "parlaro: Announcement #1 failed (from the test): " + answers.said[0].text + "\n");
    }
    EXPECT_FALSE(impatient.HasWaitingCalls());
}

// Failures go back to the caller, never to a box.
struct OutsideFailure {
    const char* name;
    // Counted from zero, while the answers count from one: -1 is reported as preset 0 and 9 as
    // preset 10.
    int preset;
    const char* answer;
};

void PrintTo(const OutsideFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class OutsideFailures : public AnnouncerTest, public testing::WithParamInterface<OutsideFailure> {};

TEST_P(OutsideFailures, GoBackToTheCallerWithoutABox) {
    Answers answers;
    subject->Call(answers.Play(GetParam().preset));
    // No turn of the loop lies between the call and this check, so these refusals must be given at
    // once.
    ASSERT_EQ(answers.said.size(), 1u);
    EXPECT_FALSE(answers.said[0].done());
    EXPECT_EQ(answers.said[0].text, GetParam().answer);
    EXPECT_EQ(Boxes(listener.events), Events{});
    EXPECT_EQ(subject->state(), State::Idle);
}

const OutsideFailure kOutsideFailures[] = {
    {"EmptyPreset", 5, "No message stored in this preset!"},
    {"PresetBelowTheFirst", -1, "There is no preset 0: presets go from 1 to 9."},
    {"PresetAboveTheLast", 9, "There is no preset 10: presets go from 1 to 9."},
};

INSTANTIATE_TEST_SUITE_P(Announcer, OutsideFailures, testing::ValuesIn(kOutsideFailures),
                         [](const testing::TestParamInfo<OutsideFailure>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AnnouncerTest, StopFromOutsideCutsWhatGoesOutButNeverARecording) {
    WriteTone("1_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20, kPresetHz);
    // Two separate collectors keep the answer to the play apart from the answer to the stop, each
    // of which must come once.
    Answers played;
    Answers stopped;
    int waits = 0;
    listener.whileWaiting = [&] {
        if (++waits == 200) subject->Call(stopped.Stop());
    };
    subject->Call(played.Play(1));
    listener.RunUntilIdle(*subject);
    ASSERT_EQ(played.said.size(), 1u);
    EXPECT_FALSE(played.said[0].done());
    EXPECT_EQ(played.said[0].text, "Announcement #2 was stopped while it went out.");
    ASSERT_EQ(stopped.said.size(), 1u);
    EXPECT_EQ(stopped.said[0].text, "Stopped the announcement going out.");

    // The hook would go on counting during the next part. With it gone, the only stop there is the
    // one made by hand.
    listener.whileWaiting = nullptr;
    subject->StartPresetRecording();
    subject->Call(stopped.Stop());
    // The earlier stop's answer is still in the list, so the new one is the last. The recording
    // must survive the stop, since a recording is not something going out.
    EXPECT_EQ(stopped.said.back().text, "Nothing was going out.");
    EXPECT_EQ(subject->state(), State::RecordingPreset);
}

// What holds a call from outside back when a stop comes: the stop refuses
// it, tells its caller and logs it, and it never plays afterwards.
struct Holder {
    const char* name;
    // Holds the announcer and runs `whileHeld` once meanwhile.
    std::function<void(Announcer&, RecordingListener&, const std::function<void()>& whileHeld)>
        hold;
    // What the stop's own caller hears, which depends on the holder: a recording is not going out,
    // whereas a playing call is cut.
    const char* stopAnswer;
};

void PrintTo(const Holder& holder, std::ostream* out) {
    *out << holder.name;
}

class StopsWhileHeld : public AnnouncerTest, public testing::WithParamInterface<Holder> {};

// Differs from the 500 Hz of the preset that may be holding the announcer, so hearing it can only
// mean that the waiting call was played.
constexpr double kWaitingPresetHz = 700;

TEST_P(StopsWhileHeld, RefuseTheCallsWaitingTheirTurn) {
    WriteTone("1_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20, kPresetHz);
    WriteTone("2_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, kWaitingPresetHz);
    Answers waiting;
    Answers stopper;
    testing::internal::CaptureStderr();
    GetParam().hold(*subject, listener, [&] {
        // Queued and then served once while held, which proves that the call was truly waiting
        // when the stop arrived.
        subject->Call(waiting.Play(2));
        subject->ServeOutsideCalls();
        EXPECT_TRUE(waiting.said.empty()) << "it did not wait its turn";
        subject->Call(stopper.Stop());
    });
    // Nothing is left to play it once the announcer is free again.
    SpeakerCapture speaker;
    // At least half a second of serving the queue and turning the loop, in which a call that had
    // survived the stop could begin to play.
    for (int tries = 0; tries < 50; ++tries) {
        subject->ServeOutsideCalls();
        usleep(10 * 1000);
        listener.Turn();
    }
    const std::vector<float> heard = speaker.Stop();
    const std::string log = testing::internal::GetCapturedStderr();

    ASSERT_EQ(stopper.said.size(), 1u);
    EXPECT_EQ(stopper.said[0].text, GetParam().stopAnswer);
    ASSERT_EQ(waiting.said.size(), 1u);
    EXPECT_FALSE(waiting.said[0].done());
    EXPECT_EQ(waiting.said[0].text, "A stop was asked for before it could play.");
    EXPECT_FALSE(subject->HasWaitingCalls());
    EXPECT_LT(ToneLevel(heard, kWaitingPresetHz), 1e-7) << "the refused call was heard";
    if (!FileExists("/run/systemd/journal/socket")) {
        // Searched for rather than compared whole, because what held the announcer may write lines
        // of its own to the same log.
        EXPECT_NE(log.find("parlaro: Announcement #3 failed (from the test): A stop was asked "
                           "for before it could play.\n"),
                  std::string::npos)
            << log;
    }
}

const Holder kHolders[] = {
    {"TheOperatorsRecording",
     [](Announcer& a, RecordingListener&, const std::function<void()>& whileHeld) {
         a.StartPresetRecording();
         whileHeld();
         EXPECT_EQ(a.state(), State::RecordingPreset) << "the stop cut the recording";
         // Written out because PastDoubleClick is a protected member of the fixture, which a free
         // function such as this one cannot reach.
         usleep(150 * 1000);  // past the double-click time
         a.StopPresetRecording();
     },
     "Nothing was going out."},
    {"ACallGoingOut",
     [](Announcer& a, RecordingListener& listener, const std::function<void()>& whileHeld) {
         Answers first;
         int waits = 0;
         listener.whileWaiting = [&] {
             // Acts on the hundredth busy turn only. whileHeld sends the stop as well, which cuts
             // the 20 s preset and lets RunUntilIdle return.
             if (++waits == 100) whileHeld();
         };
         a.Call(first.Play(1));
         listener.RunUntilIdle(a);
         // The hook refers to the local variable waits, while the listener lives on after this
         // function. Leaving it set would make the loop turns that follow use a variable that is
         // gone.
         listener.whileWaiting = nullptr;
         // A failed assertion here leaves only this function; the test body that called it goes
         // on.
         ASSERT_EQ(first.said.size(), 1u);
         EXPECT_EQ(first.said[0].text, "Announcement #2 was stopped while it went out.");
     },
     "Stopped the announcement going out."},
};

INSTANTIATE_TEST_SUITE_P(Announcer, StopsWhileHeld, testing::ValuesIn(kHolders),
                         [](const testing::TestParamInfo<Holder>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(AnnouncerTest, BusCallerHearsBackAsTheAnnouncementStarts) {
    WriteTone("1_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, kPresetHz);
    Answers answers;
    std::vector<State> whenAnswered;
    announcer::OutsideCall call = answers.Play(1, true);
    // Replaces the usual reply in order to note the announcer's state at the very moment of the
    // answer.
    call.reply = [&](const folder::Outcome& answer) {
        answers.said.push_back(answer);
        whenAnswered.push_back(subject->state());
    };
    subject->Call(std::move(call));
    listener.RunUntilIdle(*subject);
    // Checked after the whole play, so it also shows that a call answered at its start is not
    // answered again at its end.
    ASSERT_EQ(answers.said.size(), 1u);
    EXPECT_TRUE(answers.said[0].done());
    EXPECT_EQ(answers.said[0].text, "Announcement #2 is going out.");
    EXPECT_EQ(whenAnswered, std::vector<State>{State::Playing});
}

// A call's time: whether it is played or refused, and why, when its caller
// has gone or its deadline has passed before it could be taken.
struct CallTime {
    const char* name;
    // May be negative, for a call whose deadline is already past when it arrives.
    std::chrono::milliseconds deadlineFromNow;  // the caller's deadline
    bool hungUp;
    bool operatorRecords;  // the operator records until after the deadline
    const char* refusal;   // empty: played
};

void PrintTo(const CallTime& row, std::ostream* out) {
    *out << row.name;
}

class CallTimes : public AnnouncerTest, public testing::WithParamInterface<CallTime> {};

TEST_P(CallTimes, ACallIsPlayedOnlyWhileItsCallerWaits) {
    const CallTime& row = GetParam();
    WriteTone("2_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, kPresetHz);
    Answers answers;
    // Counts how often the announcer reports that it took the call: once for a call that is played
    // and not at all for a refused one.
    int taken = 0;
    announcer::OutsideCall call = answers.Play(2);
    // The table holds spans rather than points in time, so the deadline counts from this moment
    // and not from when the table was built.
    call.request.until = Announcer::Clock::now() + row.deadlineFromNow;
    call.gone = [&] { return row.hungUp; };
    call.taken = [&] {
        ++taken;
        EXPECT_TRUE(answers.said.empty()) << "taken after its answer";
    };
    // Started before the call so that the call has to wait. Nothing stops this recording, so a 300
    // ms deadline runs out while it lasts.
    if (row.operatorRecords) subject->StartPresetRecording();
    SpeakerCapture speaker;
    testing::internal::CaptureStderr();
    subject->Call(std::move(call));
    // Up to 300 tries of 10 ms, at least 3 s in all: enough to pass the 300 ms deadline, and room
    // for the row that plays.
    for (int tries = 0; answers.said.empty() && tries < 300; ++tries) {
        usleep(10 * 1000);
        listener.Turn();
        subject->ServeOutsideCalls();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::vector<float> heard = speaker.Stop();
    ASSERT_EQ(answers.said.size(), 1u);
    EXPECT_FALSE(subject->HasWaitingCalls());
    // The row without a refusal is checked as a play and leaves here; the checks below are for
    // refused calls only.
    if (std::string(row.refusal).empty()) {
        EXPECT_TRUE(answers.said[0].done()) << answers.said[0].text;
        EXPECT_EQ(taken, 1);
        EXPECT_GT(ToneLevel(heard, kPresetHz), 1e-5) << "the preset was not heard";
        return;
    }
    EXPECT_FALSE(answers.said[0].done());
    EXPECT_EQ(answers.said[0].text, row.refusal);
    EXPECT_EQ(taken, 0);
    EXPECT_LT(ToneLevel(heard, kPresetHz), 1e-7) << "a refused call was heard";
    // The chime is checked as well as the preset, because a refusal that came only after the
    // opening chime would already have been heard in the rooms.
    EXPECT_LT(ToneLevel(heard, kFirstChimeHz), 1e-7) << "a refused call's chime was heard";
    if (!FileExists("/run/systemd/journal/socket")) {
        EXPECT_NE(log.find("Announcement #3 failed (from the test): " + answers.said[0].text),
                  std::string::npos)
            << log;
    }
}

// The 20 s in two of the answers does not come from the rows' own spans of -1000 and 300 ms. Those
// spans decide only whether and when the call is refused.
const CallTime kCallTimes[] = {
    {"InTime", std::chrono::milliseconds(5000), false, false, ""},
    {"PastItsDeadlineOnArrival", std::chrono::milliseconds(-1000), false, false,
     "parlaro could not take the call within 20 s of its request: nothing was played."},
    {"CallerHungUp", std::chrono::milliseconds(5000), true, false,
     "The caller hung up before it could play."},
    {"DeadlinePassedDuringARecording", std::chrono::milliseconds(300), false, true,
     "The program was busy with a recording or an announcement for 20 s: nothing was "
     "played."},
};

INSTANTIATE_TEST_SUITE_P(Announcer, CallTimes, testing::ValuesIn(kCallTimes),
                         [](const testing::TestParamInfo<CallTime>& info) {
                             return std::string(info.param.name);
                         });

// A box is the operator's information, not an operation: it is shown once
// the step that told it has ended, and calls are carried out while it is
// open (its own loop serves them, as the window's does).
TEST_F(AnnouncerTest, BoxesAreShownAfterTheirStepAndCallsPlayWhileOneIsOpen) {
    WriteTone("2_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, kPresetHz);
    Answers answers;
    std::vector<bool> idleAtBox;
    // Works like a modal box: the text is written down first, then whileOpen runs its own loop
    // inside ShowMessage, so the announcer is entered again before its call to the listener has
    // returned.
    struct BoxListener : RecordingListener {
        std::function<void()> whileOpen;
        void ShowMessage(const std::string& text) override {
            RecordingListener::ShowMessage(text);
            if (whileOpen) whileOpen();
        }
    } boxes;
    Announcer announcer(boxes, "tone_chime1.wav", "tone_chime2.wav");
    boxes.announcer = &announcer;
    boxes.whileOpen = [&] {
        idleAtBox.push_back(announcer.state() == State::Idle);
        // Only the first box makes a call. Should that call open another box, the inner one is
        // noted and returns, instead of nesting further.
        if (idleAtBox.size() > 1) return;
        announcer.Call(answers.Play(2));
        for (int tries = 0; answers.said.empty() && tries < 300; ++tries) {
            usleep(10 * 1000);
            boxes.Turn();
            announcer.ServeOutsideCalls();
        }
    };
    // Preset 4 has no file. The loop is not run after this call, so the answer expected on the
    // next line must have arrived while the box was open.
    announcer.PlayPreset(4);  // never recorded: a box
    ASSERT_EQ(answers.said.size(), 1u);
    EXPECT_TRUE(answers.said[0].done()) << answers.said[0].text;
    EXPECT_EQ(answers.said[0].text, "Played Announcement #3.");
    // One entry means one box, and true means that the announcer was already idle when it opened.
    // Had it still been busy, the call made from the box could not have played.
    EXPECT_EQ(idleAtBox, std::vector<bool>{true});
    EXPECT_EQ(Boxes(boxes.events), Events{"box:No message stored in this preset!"});
}

// No operation waits: the window's handler returns while its step is still
// under way, and the event loop carries the step to its end.
TEST_F(AnnouncerTest, OperationsReturnAtOnceAndTheLoopEndsThem) {
    WriteTone("1_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, kPresetHz);
    subject->PlayPreset(1);
    // Checked before the loop has turned even once: the state changes inside the request, while
    // the play itself is still to come.
    EXPECT_EQ(subject->state(), State::Playing) << "the play was waited for";
    listener.RunUntilIdle(*subject);
    EXPECT_EQ(subject->state(), State::Idle);

    subject->StartInstant();
    PastDoubleClick();
    subject->StopInstant();
    EXPECT_EQ(subject->state(), State::Saving) << "the last words were waited for";
    // The flag is still set straight after the stop, so the microphone is finishing in the
    // background. Once the loop has run to idle it must be clear.
    EXPECT_TRUE(microphone_asap_stat) << "saved before its last words came";
    listener.RunUntilIdle(*subject);
    EXPECT_FALSE(microphone_asap_stat);
    EXPECT_EQ(listener.events.back(), std::string("status:") + announcer::kStatusDone);
}

// Closing the window cuts what goes out and ends its step at once: the
// caller hears why, no box is shown, and no later call plays.
TEST_F(AnnouncerTest, CloseCutsWhatGoesOutAndEndsItsStepAtOnce) {
    WriteTone("1_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20, kPresetHz);
    Answers played, waited, later;
    subject->Call(played.Play(1));
    // Asks for the same preset again. The first call holds the announcer, so this one is still
    // queued at the close and gets a different answer.
    subject->Call(waited.Play(1));
    // The state is Playing before any sound is, so the loop turns until the player itself reports
    // sound, for up to 300 tries of 10 ms. The close then cuts something audible.
    for (int tries = 0; !media::SoundIsPlaying() && tries < 300; ++tries) {
        usleep(10 * 1000);
        listener.Turn();
    }
    ASSERT_TRUE(media::SoundIsPlaying()) << "the preset did not start";
    testing::internal::CaptureStderr();
    subject->Close("parlaro was closed before it could play.");
    // The captured text is thrown away; capturing only keeps the expected failure lines out of the
    // test's output.
    testing::internal::GetCapturedStderr();
    // No turn of the loop comes between the close and these checks, so the step must have ended
    // within Close.
    EXPECT_FALSE(subject->busy());
    EXPECT_FALSE(media::SoundIsPlaying());
    ASSERT_EQ(played.said.size(), 1u);
    EXPECT_EQ(played.said[0].text, "Announcement #2 was stopped while it went out.");
    ASSERT_EQ(waited.said.size(), 1u);
    EXPECT_EQ(waited.said[0].text, "parlaro was closed before it could play.");
    // A call made after the close is answered at once with a refusal, so its caller is not left
    // waiting.
    subject->Call(later.Play(1));
    ASSERT_EQ(later.said.size(), 1u);
    EXPECT_FALSE(later.said[0].done());
    EXPECT_FALSE(subject->busy()) << "a call after the close was carried out";
    EXPECT_EQ(Boxes(listener.events), Events{});
}

// ----------------------------------------------------------------------------
// the command line
// ----------------------------------------------------------------------------

struct CommandLine {
    const char* name;
    std::vector<std::string> arguments;
    folder::Request::Kind kind;
    // Counted from zero, so "--play-preset 9" gives 8. It is 0 as well for requests that name no
    // preset and for refused ones.
    int preset;
    const char* error;
};

void PrintTo(const CommandLine& line, std::ostream* out) {
    *out << line.name;
}

// Built on the plain parameter class: reading arguments needs no announcer, sound or scratch
// folder.
class CommandLines : public testing::TestWithParam<CommandLine> {};

TEST_P(CommandLines, AreReadOrRefusedWithAPlainReason) {
    const folder::Request request = folder::ParseCommandLine(GetParam().arguments);
    EXPECT_EQ(request.kind, GetParam().kind);
    EXPECT_EQ(request.preset, GetParam().preset);
    EXPECT_EQ(request.error, GetParam().error);
}

using Kind = folder::Request::Kind;
// "r1,r2,..": that many rooms.
std::string RoomsList(int count) {
    std::string list;
    // The comma goes before each name but the first: 3 gives "r1,r2,r3", and 0 would give an empty
    // text.
    for (int i = 1; i <= count; ++i) list += (i > 1 ? "," : "") + ("r" + std::to_string(i));
    return list;
}
// These two must stand above the table that copies them, since objects in one source file are
// initialised from top to bottom. They lie on either side of the limit of 64 rooms.
const std::string kSixtyFourRooms = RoomsList(64);
const std::string kSixtyFiveRooms = RoomsList(65);

// Limits are tried on both sides: a name of 200 bytes passes and one of 201 does not, as with 64
// and 65 rooms. The rows compare only kind, preset and error; which names a list yields is checked
// separately below.
const CommandLine kCommandLines[] = {
    {"Nothing", {}, Kind::Run, 0, ""},
    {"FirstPreset", {"--play-preset", "1"}, Kind::PlayPreset, 0, ""},
    {"LastPresetJoined", {"--play-preset=9"}, Kind::PlayPreset, 8, ""},
    {"Stop", {"--stop"}, Kind::Stop, 0, ""},
    {"Help", {"--help"}, Kind::Help, 0, ""},
    {"Version", {"--version"}, Kind::Version, 0, ""},
    {"PresetZero",
     {"--play-preset", "0"},
     Kind::Refused,
     0,
     "There is no preset 0: presets go from 1 to 9."},
    {"PresetTen",
     {"--play-preset", "10"},
     Kind::Refused,
     0,
     "There is no preset 10: presets go from 1 to 9."},
    {"PresetMinusOne",
     {"--play-preset", "-1"},
     Kind::Refused,
     0,
     "\"-1\" is not a preset number: presets go from 1 to 9."},
    {"PresetX",
     {"--play-preset", "x"},
     Kind::Refused,
     0,
     "\"x\" is not a preset number: presets go from 1 to 9."},
    {"PresetMissing",
     {"--play-preset"},
     Kind::Refused,
     0,
     "--play-preset needs a preset number: presets go from 1 to 9."},
    {"UnknownOption",
     {"--loud"},
     Kind::Refused,
     0,
     "Unknown option \"--loud\" (see parlaro --help)."},
    {"SecondArgument",
     {"--play-preset", "3", "4"},
     Kind::Refused,
     0,
     "Unexpected argument \"4\": give one request at a time (see parlaro --help)."},
    {"TwoRequests",
     {"--stop", "--play-preset", "3"},
     Kind::Refused,
     0,
     "Unexpected argument \"--play-preset\": give one request at a time (see parlaro --help)."},
    {"TwoRooms", {"--rooms", "kitchen,shop"}, Kind::ChooseRooms, 0, ""},
    {"AllRoomsJoined", {"--rooms=all"}, Kind::ChooseRooms, 0, ""},
    {"RoomsMissing",
     {"--rooms"},
     Kind::Refused,
     0,
     "--rooms needs the rooms' names, such as --rooms kitchen,shop, or all."},
    {"RoomsEmpty",
     {"--rooms", " , "},
     Kind::Refused,
     0,
     "--rooms needs the rooms' names, such as --rooms kitchen,shop, or all."},
    // A line break would be read back as two rooms ("all" among them).
    {"RoomWithALineBreak",
     {"--rooms", "kitchen\nall"},
     Kind::Refused,
     0,
     "A room's name is one line of text: no control characters, such as a line break."},
    {"RoomWithATab",
     {"--rooms=shop,back\tyard"},
     Kind::Refused,
     0,
     "A room's name is one line of text: no control characters, such as a line break."},
    {"RoomTooLong",
     {"--rooms", std::string(201, 'k')},
     Kind::Refused,
     0,
     "A room's name is one line of text: a name of 201 bytes is longer than 200."},
    {"TooManyRooms",
     {"--rooms", kSixtyFiveRooms},
     Kind::Refused,
     0,
     "A room's name is one line of text: at most 64 rooms are chosen at once."},
    {"LongestRoomAndMostRooms", {"--rooms", std::string(200, 'k')}, Kind::ChooseRooms, 0, ""},
    {"SixtyFourRooms", {"--rooms", kSixtyFourRooms}, Kind::ChooseRooms, 0, ""},
};

TEST(RoomLists, AreReadAsTheOperatorMeansThem) {
    // Blanks around names and a trailing comma are dropped, and a repeated name counts once. An
    // empty result means all rooms, so "all" empties the list even when it stands beside another
    // name.
    const struct {
        const char* list;
        std::vector<std::string> rooms;
    } cases[] = {
        {"kitchen,shop", {"kitchen", "shop"}},
        {" kitchen , shop ,", {"kitchen", "shop"}},
        {"kitchen,kitchen", {"kitchen"}},
        {"kitchen,all", {}},
        {"all", {}},
        {"Küche,café", {"Küche", "café"}},
    };
    for (const auto& c : cases) {
        const auto read = folder::RoomsFromList(c.list);
        ASSERT_TRUE(read.ok()) << c.list << ": " << read.error;
        EXPECT_EQ(read.value, c.rooms) << c.list;
    }
}

INSTANTIATE_TEST_SUITE_P(Announcer, CommandLines, testing::ValuesIn(kCommandLines),
                         [](const testing::TestParamInfo<CommandLine>& info) {
                             return std::string(info.param.name);
                         });

// ----------------------------------------------------------------------------
// the one check of every way in
// ----------------------------------------------------------------------------

folder::Request Built(Kind kind, int preset, std::vector<std::string> rooms = {}) {
    folder::Request request;
    request.kind = kind;
    request.preset = preset;
    request.rooms = std::move(rooms);
    return request;
}

// A request as each way in reads it: the command line (a timer's too), a
// later start's line, and one built as the session bus and the announcer's
// callers build it, then checked.
struct WayIn {
    const char* name;
    // A function rather than a finished request, so that the reading happens inside the test and
    // not while the table is being built.
    std::function<folder::Request()> read;
    const char* error;  // empty: it may be carried out
};

void PrintTo(const WayIn& way, std::ostream* out) {
    *out << way.name;
}

class WaysIn : public testing::TestWithParam<WayIn> {};

TEST_P(WaysIn, AreCheckedByTheOneCheckAndRefusedInTheSameWords) {
    const folder::Request read = GetParam().read();
    const std::string error = GetParam().error;
    if (error.empty()) {
        EXPECT_NE(read.kind, Kind::Refused) << read.error;
        // Checking an accepted request again must not change its kind, so it does no harm when a
        // request passes the check more than once.
        EXPECT_EQ(folder::Checked(read).kind, read.kind);
    } else {
        EXPECT_EQ(read.kind, Kind::Refused);
        EXPECT_EQ(read.error, error);
    }
}

// Shared by the rows for the built request, the command line and the request line, so a change of
// wording in just one of them fails.
const char kNoPresetZero[] = "There is no preset 0: presets go from 1 to 9.";
const char kNoPresetTen[] = "There is no preset 10: presets go from 1 to 9.";
const char kNoPresetX[] = "\"x\" is not a preset number: presets go from 1 to 9.";
const char kNoControl[] =
    "A room's name is one line of text: no control characters, such as a line break.";

// The same preset looks different in each form: Built with -1 and "play-preset 0" both mean number
// 0. An empty list of rooms is accepted as all rooms, whereas a list holding one empty name is
// refused.
const WayIn kWaysIn[] = {
    {"FirstPresetBuilt", [] { return folder::Checked(Built(Kind::PlayPreset, 0)); }, ""},
    {"LastPresetBuilt", [] { return folder::Checked(Built(Kind::PlayPreset, 8)); }, ""},
    {"LastPresetOnALine", [] { return folder::ParseRequestLine("play-preset 9"); }, ""},
    {"PresetZeroBuilt", [] { return folder::Checked(Built(Kind::PlayPreset, -1)); }, kNoPresetZero},
    {"PresetZeroOnTheCommandLine",
     [] {
         return folder::ParseCommandLine({"--play-preset", "0"});
     },
     kNoPresetZero},
    {"PresetZeroOnALine", [] { return folder::ParseRequestLine("play-preset 0"); }, kNoPresetZero},
    {"PresetZeroOnATimersLine",
     [] { return folder::ParseRequestLine("play-preset 0 from timer until 5"); }, kNoPresetZero},
    {"PresetTenBuilt", [] { return folder::Checked(Built(Kind::PlayPreset, 9)); }, kNoPresetTen},
    {"PresetTenOnTheCommandLine", [] { return folder::ParseCommandLine({"--play-preset=10"}); },
     kNoPresetTen},
    {"PresetTenOnALine", [] { return folder::ParseRequestLine("play-preset 10"); }, kNoPresetTen},
    // The bus's int32 may be below zero.
    {"PresetMinusOneBuilt", [] { return folder::Checked(Built(Kind::PlayPreset, -2)); },
     "There is no preset -1: presets go from 1 to 9."},
    {"PresetXOnTheCommandLine",
     [] {
         return folder::ParseCommandLine({"--play-preset", "x"});
     },
     kNoPresetX},
    {"PresetXOnALine", [] { return folder::ParseRequestLine("play-preset x"); }, kNoPresetX},
    {"EveryRoomBuilt", [] { return folder::Checked(Built(Kind::ChooseRooms, 0, {})); }, ""},
    {"EmptyRoomBuilt", [] { return folder::Checked(Built(Kind::ChooseRooms, 0, {""})); },
     kNoControl},
    {"EmptyRoomsOnTheCommandLine",
     [] {
         return folder::ParseCommandLine({"--rooms", ""});
     },
     "--rooms needs the rooms' names, such as --rooms kitchen,shop, or all."},
    {"RoomWithALineBreakBuilt",
     [] { return folder::Checked(Built(Kind::ChooseRooms, 0, {"kitchen\nall"})); }, kNoControl},
    {"SixtyFiveRoomsBuilt",
     [] { return folder::Checked(Built(Kind::ChooseRooms, 0, std::vector<std::string>(65, "r"))); },
     "A room's name is one line of text: at most 64 rooms are chosen at once."},
    {"StopBuilt", [] { return folder::Checked(Built(Kind::Stop, 0)); }, ""},
    {"UnknownOption", [] { return folder::ParseCommandLine({"--loud"}); },
     "Unknown option \"--loud\" (see parlaro --help)."},
    {"UnknownWordsOnALine", [] { return folder::ParseRequestLine("play loud"); },
     "Unknown request \"play loud\"."},
    // Rooms are chosen on disk, never asked of the running copy.
    {"RoomsOnALine", [] { return folder::ParseRequestLine("rooms kitchen"); },
     "Unknown request \"rooms kitchen\"."},
};

INSTANTIATE_TEST_SUITE_P(Request, WaysIn, testing::ValuesIn(kWaysIn),
                         [](const testing::TestParamInfo<WayIn>& info) {
                             return std::string(info.param.name);
                         });

TEST(RequestCheck, KeepsWhoAskedAndTheirDeadlineAndAnEarlierRefusal) {
    // Preset 9 is one past the last, so the check refuses it. Caller and deadline must survive the
    // refusal, so that it can still be traced to whoever asked.
    folder::Request asked = Built(Kind::PlayPreset, 9);
    asked.caller = "bus";
    asked.until = std::chrono::steady_clock::time_point(std::chrono::milliseconds(42));
    const folder::Request checked = folder::Checked(asked);
    EXPECT_EQ(checked.kind, Kind::Refused);
    EXPECT_EQ(checked.caller, "bus");
    EXPECT_EQ(checked.until, asked.until);
    const folder::Request refused = folder::ParseCommandLine({"--loud"});
    // Checking a request that was already refused keeps its first reason instead of replacing it.
    EXPECT_EQ(folder::Checked(refused).error, refused.error);
}

TEST(Outcomes, GiveTheExitStatusesThatHelpTells) {
    // Three different statuses let a script tell a request that was carried out from one that was
    // refused and from one that was wrongly written.
    EXPECT_EQ(folder::ExitStatus(folder::Outcome::Done("Played Announcement #3.")), 0);
    EXPECT_EQ(folder::ExitStatus(folder::Outcome::Refused("Nothing was played.")), 1);
    EXPECT_EQ(folder::ExitStatus(folder::Outcome::BadUsage(kNoPresetTen)), 2);
}

TEST(RequestLines, CarryTheRequestToTheRunningCopyAndBack) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--play-preset", "3"}, std::vector<std::string>{"--stop"}}) {
        const folder::Request asked = folder::ParseCommandLine(arguments);
        // Writes the request as a line and reads it back. The preset turns from 2 into "3" and
        // into 2 again, so an error of one in either direction would show.
        const folder::Request carried = folder::ParseRequestLine(folder::RequestLine(asked));
        EXPECT_EQ(carried.kind, asked.kind);
        EXPECT_EQ(carried.preset, asked.preset);
    }
    EXPECT_EQ(folder::RequestLine(folder::ParseCommandLine({"--play-preset", "3"})),
              "play-preset 3");
    EXPECT_EQ(folder::ParseRequestLine("forward now").kind, Kind::Refused);
}

TEST(RequestLines, CarryTheCallersDeadline) {
    using Clock = std::chrono::steady_clock;
    folder::Request asked = folder::ParseCommandLine({"--play-preset", "3"});
    asked.caller = "timer";
    // The line carries the deadline as whole milliseconds of the steady clock, so this value
    // appears in it digit for digit.
    asked.until = Clock::time_point(std::chrono::milliseconds(123456789));
    const std::string line = folder::RequestLine(asked);
    EXPECT_EQ(line, "play-preset 3 from timer until 123456789");
    const folder::Request carried = folder::ParseRequestLine(line);
    EXPECT_EQ(carried.kind, Kind::PlayPreset);
    EXPECT_EQ(carried.preset, 2);
    EXPECT_EQ(carried.caller, "timer");
    EXPECT_EQ(carried.until, asked.until);
    // An older start's line has none: its wait counts from its arrival.
    EXPECT_FALSE(folder::ParseRequestLine("play-preset 3").until.has_value());
    EXPECT_EQ(folder::ParseRequestLine("stop until 5").until,
              Clock::time_point(std::chrono::milliseconds(5)));
    // An "until" must be followed by digits alone: a missing number, a letter in front and a minus
    // sign each refuse the whole line, rather than dropping just the deadline.
    for (const char* bad : {"play-preset 3 until", "play-preset 3 until x1", "stop until -5"}) {
        EXPECT_EQ(folder::ParseRequestLine(bad).kind, Kind::Refused) << bad;
    }
}

// Each caller that a later start forwards, each request, with its deadline
// and without, reaches the running copy as it was asked: the log says who.
TEST(RequestLines, CarryEveryCallerAndRequestToTheRunningCopy) {
    using Clock = std::chrono::steady_clock;
    const std::optional<Clock::time_point> deadlines[] = {
        std::nullopt, Clock::time_point(std::chrono::milliseconds(987654321))};
    // Two callers, two requests and two deadlines, one of them absent, make eight round trips.
    const std::vector<std::string> requests[] = {{"--play-preset", "9"}, {"--stop"}};
    for (const char* caller : {"command line", "timer"}) {
        for (const std::vector<std::string>& arguments : requests) {
            for (const std::optional<Clock::time_point>& until : deadlines) {
                folder::Request asked = folder::ParseCommandLine(arguments);
                asked.caller = caller;
                asked.until = until;
                const std::string line = folder::RequestLine(asked);
                // Adds the caller and the line to any failure below, since the nested loops would
                // otherwise not show which combination broke.
                SCOPED_TRACE(std::string(caller) + ": \"" + line + "\"");
                const folder::Request carried = folder::ParseRequestLine(line);
                EXPECT_EQ(carried.kind, asked.kind);
                EXPECT_EQ(carried.preset, asked.preset);
                EXPECT_EQ(carried.caller, caller);
                // Compares the optionals themselves, so a deadline that appears where none was
                // given fails as well as one that is lost or altered.
                EXPECT_EQ(carried.until, until);
            }
        }
    }
}

}  // namespace

namespace {

// Where no journal runs, as on the test desktop, the log is on standard
// error, a line for each start, end and failure, with who asked.
TEST_F(AnnouncerTest, LogSaysWhatWentOutWhenAndWhoAskedAndWhatFailed) {
    if (FileExists("/run/systemd/journal/socket")) GTEST_SKIP() << "the journal takes the log";
    WriteTone("2_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.3, kPresetHz);
    Answers answers;
    testing::internal::CaptureStderr();
    // The first call is renamed to come from the timer while the second keeps "test", so the log
    // must tell the two callers apart.
    announcer::OutsideCall timer = answers.Play(2);
    timer.request.caller = "timer";
    subject->Call(timer);
    // The next waits for the closing chime.
    subject->Call(answers.Play(6));
    // Waits for both answers before the operator's part begins; otherwise the order of the log
    // lines would not be fixed.
    for (int tries = 0; answers.said.size() < 2 && tries < 500; ++tries) {
        subject->ServeOutsideCalls();
        usleep(10 * 1000);
        listener.Turn();
    }
    subject->StartInstant();
    PastDoubleClick();
    subject->StopInstant();
    listener.RunUntilIdle(*subject);
    // Preset 7 was never written, so the window's own failure ends the log, as number 8.
    subject->PlayPreset(7);
    const std::string log = testing::internal::GetCapturedStderr();

    // The whole text is compared, so an extra, missing or reordered line fails too. The two calls
    // that find no message leave only a "failed" line, without a "started" before it.
    EXPECT_EQ(log,
              "parlaro: Announcement #3 started (from the timer).\n"
              "parlaro: Announcement #3 ended (from the timer).\n"
              "parlaro: Announcement #7 failed (from the test): No message stored in this "
              "preset!\n"
              "parlaro: The instant announcement started (from the window).\n"
              "parlaro: The instant announcement ended (from the window).\n"
              "parlaro: Announcement #8 failed (from the window): No message stored in this "
              "preset!\n");
}

}  // namespace
