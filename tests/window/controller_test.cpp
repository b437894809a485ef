// controller_test.cpp: the three buttons in every state, with real recording
// and playback through the test desktop's sound server and real files.
#include <gtest/gtest.h>
#include <wx/testing.h>
#include <wx/timer.h>

#include <algorithm>
#include <filesystem>

#include "controller_support.h"

namespace {

using namespace media_test;
using Files = std::vector<std::string>;
using Messages = std::vector<std::string>;

// These are references, and so is the label member of each table row, so no status text is copied
// and a test reads it only when it compares.
const wxString& kStart = kStatusStart;
const wxString& kRecording = kStatusRecording;
const wxString& kFinished = kStatusFinished;
const wxString& kDone = kStatusDone;
const char kNoPreset[] = "No message stored in this preset!";
const char kBusyInstant[] = "The application is already recording for an instant message!";
const char kBusyPreset[] = "The application is already recording for a stored message!";
const char kLast[] = "LastAnnouncement.wav";
const char kChime1[] = "tone_chime1.wav";
const char kChime2[] = "tone_chime2.wav";

// The working folder's files, leaving out hidden ones (a recording in progress).
Files VisibleFiles() {
    Files names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name[0] != '.') names.push_back(name);
    }
    // Directory iteration has no fixed order, so the names are sorted to compare equal to literal
    // lists. Expected lists must follow byte order: digits, then capitals, then small letters, as
    // in 0_preset.wav, LastAnnouncement.wav, tone_chime1.wav.
    std::sort(names.begin(), names.end());
    return names;
}

// Judges by the level at the first chime's frequency alone, so it tells that an announcement
// began, not that it ran to its end.
bool HeardFirstChime(const std::vector<float>& capture) {
    return ToneLevel(capture, SpeakerCapture::kRate, kFirstChimeHz) > 1e-5;
}

// One row of the state table: the situation before a single click and everything that must hold
// after it. Messages and files are compared as whole lists, so an empty message list demands that
// none was shown, and a stray file fails the row.
struct Transition {
    const char* name;
    State from;
    int button;
    bool presetStored;  // 0_preset.wav holds a message before the click
    State to;
    const wxString& label;
    Messages messages;
    bool plays;         // the announcement is heard, first chime first
    Files files;        // the working folder afterwards
    bool presetIsLast;  // 0_preset.wav is a copy of the last recording
};

void PrintTo(const Transition& t, std::ostream* out) {
    *out << t.name;
}

// ControllerTest already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class StateTable : public ControllerTest, public testing::WithParamInterface<Transition> {};

TEST_P(StateTable, ButtonMovesToTheNextStateWithItsLabelMessagesAndFiles) {
    const Transition& row = GetParam();
    // The preset is stored before the state is entered, so it is already there when a recording
    // begins.
    if (row.presetStored) StorePreset("0_preset.wav", 500);
    EnterState(row.from);
    // Read after the state is entered and before the click, so a later difference comes from the
    // click.
    const std::string presetBefore = FileBytes("0_preset.wav");

    // Capturing starts only now, which keeps sound made while entering the state out of the
    // result.
    SpeakerCapture speaker;
    const Messages shown = Click(row.button);
    // Leaves time for sound that is still on its way when Click returns to reach the capture.
    wxMilliSleep(200);
    const std::vector<float> heard = speaker.Stop();

    EXPECT_EQ(CurrentState(), row.to);
    EXPECT_EQ(Label(), row.label);
    EXPECT_EQ(shown, row.messages);
    EXPECT_EQ(HeardFirstChime(heard), row.plays);
    EXPECT_EQ(VisibleFiles(), row.files);
    // Rows that set this also store a preset first, so there is an old message to differ from.
    // Matching the last recording shows the copy was made, and differing from the old bytes shows
    // it was replaced.
    if (row.presetIsLast) {
        // Comparing inside EXPECT_TRUE makes a mismatch print the short message rather than the
        // bytes of both files.
        EXPECT_TRUE(FileBytes("0_preset.wav") == FileBytes(kLast)) << "the preset is no copy";
        EXPECT_FALSE(FileBytes("0_preset.wav") == presetBefore) << "the preset was not replaced";
    } else {
        EXPECT_TRUE(FileBytes("0_preset.wav") == presetBefore) << "the preset changed";
    }
}

// clang-format off
const Transition kTransitions[] = {
    // name, from, button, preset stored, to, label, messages, plays, files, preset is last
    {"IdleInstantStartsRecording", State::Idle, kInstantButton, false,
     State::InstantRecording, kRecording, {}, false, {kChime1, kChime2}, false},
    {"IdleRecordStartsPresetRecording", State::Idle, kRecordPresetButton, false,
     State::PresetRecording, kRecording, {}, false, {kChime1, kChime2}, false},
    {"IdlePlayWithoutPresetSaysSo", State::Idle, kPlayPresetButton, false,
     State::Idle, kStart, {kNoPreset}, false, {kChime1, kChime2}, false},
    {"IdlePlayPlaysThePreset", State::Idle, kPlayPresetButton, true,
     State::Idle, kStart, {}, true, {"0_preset.wav", kChime1, kChime2}, false},
    {"InstantInstantStopsAndPlaysBack", State::InstantRecording, kInstantButton, false,
     State::Idle, kDone, {}, true, {kLast, kChime1, kChime2}, false},
    {"InstantRecordIsRefused", State::InstantRecording, kRecordPresetButton, false,
     State::InstantRecording, kRecording, {kBusyInstant}, false, {kChime1, kChime2}, false},
    {"InstantPlayPlaysWhileRecordingGoesOn", State::InstantRecording, kPlayPresetButton, true,
     State::InstantRecording, kRecording, {}, true, {"0_preset.wav", kChime1, kChime2}, false},
    {"InstantPlayWithoutPresetSaysSo", State::InstantRecording, kPlayPresetButton, false,
     State::InstantRecording, kRecording, {kNoPreset}, false, {kChime1, kChime2}, false},
    {"PresetRecordStopsAndStores", State::PresetRecording, kRecordPresetButton, true,
     State::Idle, kFinished, {}, false, {"0_preset.wav", kLast, kChime1, kChime2}, true},
    {"PresetPlayStopsAndStoresPlayingNothing", State::PresetRecording, kPlayPresetButton, true,
     State::Idle, kFinished, {}, false, {"0_preset.wav", kLast, kChime1, kChime2}, true},
    {"PresetInstantIsRefused", State::PresetRecording, kInstantButton, false,
     State::PresetRecording, kRecording, {kBusyPreset}, false, {kChime1, kChime2}, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Buttons, StateTable, testing::ValuesIn(kTransitions),
                         [](const testing::TestParamInfo<Transition>& info) {
                             // The row name becomes part of the test name, so it must be unique
                             // and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// The message boxes are the toolkit's plain ones: caption "Parlaro", one OK
// button and the information icon.
class ExpectParlaroMessage : public wxExpectModalBase<wxMessageDialog, ExpectParlaroMessage> {
public:
    explicit ExpectParlaroMessage(const char* text) : text_(text) {}

protected:
    // Stands in for the user: the checks don't abort, so the box is always answered with OK and
    // the click that opened it can finish.
    int OnInvoked(wxMessageDialog* box) const override {
        EXPECT_EQ(box->GetCaption(), "Parlaro");
        EXPECT_EQ(box->GetMessage(), text_);
        // Masking with all the button flags and comparing with wxOK alone also rejects a box that
        // adds Cancel or Yes and No.
        EXPECT_EQ(box->GetMessageDialogStyle() & (wxOK | wxCANCEL | wxYES_NO), wxOK);
        EXPECT_EQ(box->GetMessageDialogStyle() & wxICON_MASK, wxICON_INFORMATION);
        return wxID_OK;
    }

private:
    wxString text_;
};

TEST_F(ControllerTest, MessagesArePlainParlaroBoxes) {
    // ProcessEvent runs the button's handler before it returns, so the box opens while
    // wxTEST_DIALOG is waiting for it.
    auto click = [this](int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        frame->FindWindow(id)->GetEventHandler()->ProcessEvent(event);
    };
    wxTEST_DIALOG(click(kPlayPresetButton), ExpectParlaroMessage(kNoPreset));
    EnterState(State::PresetRecording);
    wxTEST_DIALOG(click(kInstantButton), ExpectParlaroMessage(kBusyPreset));
    // Ends the preset recording, which leads back to Idle, before the instant recording is
    // entered.
    Click(kRecordPresetButton);
    EnterState(State::InstantRecording);
    wxTEST_DIALOG(click(kRecordPresetButton), ExpectParlaroMessage(kBusyInstant));
}

// Tries all 81 pairs of stored file and selected entry. File numbers count from zero like the
// entries, so 0_preset.wav belongs to the first one. Only the matching pair may stay without a
// message.
TEST_F(ControllerTest, EachEntryPlaysItsOwnPresetFile) {
    for (int stored = 0; stored < 9; ++stored) {
        const std::string name = std::to_string(stored) + "_preset.wav";
        StorePreset(name, 500, 0.1);
        for (int entry = 0; entry < 9; ++entry) {
            SCOPED_TRACE(name + " with entry " + std::to_string(entry));
            Select(entry);
            EXPECT_EQ(Click(kPlayPresetButton), entry == stored ? Messages{} : Messages{kNoPreset});
        }
        // Leaves exactly one preset for the next pass. If 0_preset.wav stayed, entry 0 would play
        // it in the second pass, where the missing-preset message is expected.
        std::filesystem::remove(name);
    }
}

// Recording starts on entry 0 and stops on entry 4. The full file list shows both that
// 4_preset.wav was written and that no 0_preset.wav was.
TEST_F(ControllerTest, PresetGoesToTheEntrySelectedWhenRecordingEnds) {
    Select(0);
    EnterState(State::PresetRecording);
    Select(4);
    EXPECT_EQ(Click(kRecordPresetButton), Messages{});
    EXPECT_EQ(VisibleFiles(), (Files{"4_preset.wav", kLast, kChime1, kChime2}));
}

TEST_F(ControllerTest, RecordingAPresetAgainReplacesIt) {
    for (double pitch : {500.0, 1000.0}) {
        WriteTone("fed.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, pitch, 0.5);
        EnterState(State::PresetRecording);
        // Fed after the recording has started, so that the tone falls within it.
        FeedMicrophone("fed.wav");
        EXPECT_EQ(Click(kRecordPresetButton), Messages{});
    }
    const Wave preset = ReadWave("0_preset.wav");
    // The second pass recorded 1000 Hz over the first one's 500 Hz. Requiring ten times the level
    // makes the check independent of volume, and a preset that still held the first tone at
    // similar strength would fail.
    EXPECT_GT(ToneLevel(preset.samples, 16000, 1000), 10 * ToneLevel(preset.samples, 16000, 500));
}

TEST_F(ControllerTest, DirectoryNamedLikeAPresetIsNoStoredMessage) {
    // A check that only asks whether the name exists would take this directory for a message.
    std::filesystem::create_directory("0_preset.wav");
    SpeakerCapture speaker;
    EXPECT_EQ(Click(kPlayPresetButton), Messages{kNoPreset});
    EXPECT_FALSE(HeardFirstChime(speaker.Stop()));
}

}  // namespace

namespace {

// Escape in the half second between "Recording finished.." and the chimes:
// the window's key stops the announcement before anything of it goes out.
TEST_F(ControllerTest, EscapeBeforeTheChimesPlaysNothing) {
    EnterState(State::InstantRecording);
    bool pressed = false;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The timer keeps ticking after the key is sent, so the flag limits it to one press, and
        // the label picks out the wait before the chimes.
        if (pressed || Label() != kFinished) return;
        pressed = true;
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(frame);
        frame->ProcessWindowEvent(escape);
    });
    // A tick every 5 ms falls many times within the half second wait, provided events are handled
    // during it.
    watch.Start(5);
    SpeakerCapture speaker;
    testing::internal::CaptureStderr();
    const Messages shown = Click(kInstantButton);
    watch.Stop();
    wxMilliSleep(400);  // where a closing chime would still play
    const std::string log = testing::internal::GetCapturedStderr();
    const std::vector<float> heard = speaker.Stop();

    EXPECT_TRUE(pressed) << "\"" << kFinished << "\" was never shown while it waited";
    EXPECT_EQ(shown, Messages{});
    EXPECT_EQ(CurrentState(), State::Idle);
    // An announcement that plays through ends on the done label, as the table shows, so the start
    // label marks one that was stopped.
    EXPECT_EQ(Label(), kStart);
    EXPECT_FALSE(HeardFirstChime(heard));
    // This limit is a hundred times lower than the one for the first chime, so even a faint
    // closing chime fails.
    EXPECT_LT(ToneLevel(heard, SpeakerCapture::kRate, kSecondChimeHz), 1e-7);
    // Where a journal socket exists, the line's absence from stderr is not taken as evidence, so
    // the log is checked only without one.
    if (!FileExists("/run/systemd/journal/socket")) {
        EXPECT_EQ(log.find("The instant announcement started"), std::string::npos) << log;
    }
}

}  // namespace
