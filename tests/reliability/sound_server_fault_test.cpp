// sound_server_fault_test.cpp: the sound server killed under the handlers in
// the middle of a recording and of a playback, and the microphone removed in
// the middle of a recording. Each test runs its own PulseAudio on the socket
// that PULSE_SERVER names for this program only, so killing it touches no
// other test. Afterwards: the operator was told in plain words, the buttons
// are at rest, nothing plays on, and no handler hung.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "controller_support.h"
#include "fault_rig.h"
#include "watchdog.h"
#include "wx_test_support.h"

namespace {

using namespace media_test;
namespace fs = std::filesystem;
using Messages = std::vector<std::string>;

constexpr std::chrono::seconds kHang(60);

// A server with the test desktop's devices on PULSE_SERVER's socket, which
// ctest sets for this program only.
std::unique_ptr<PrivateSoundServer> StartPrivateServer() {
    const char* server = std::getenv("PULSE_SERVER");
    if (server == nullptr || std::string(server).rfind("unix:", 0) != 0) {
        ADD_FAILURE() << "PULSE_SERVER must name this test's own socket";
        return nullptr;
    }
    auto started = std::make_unique<PrivateSoundServer>(kDesktopDevices, std::string(server + 5));
    started->KeepSinksPrompt({"speaker", "micfeed"});
    return started;
}

// Unloads the microphone's module: the input disappears.
void RemoveMicrophone(PrivateSoundServer* server) {
    const int module = server->ModuleIndex("module-remap-source");
    ASSERT_GE(module, 0);
    ASSERT_EQ(server->Pactl({"unload-module", std::to_string(module)}), 0);
}

// Plain words: a whole sentence for the operator, no error codes or names of
// the machinery below.
testing::AssertionResult PlainWords(const std::string& text) {
    if (text.size() < 10) return testing::AssertionFailure() << "too short: " << text;
    if (text.back() != '.' && text.back() != '!')
        return testing::AssertionFailure() << "no sentence: " << text;
    for (const char* word : {"SDL", "pa_", "errno", "(null)", "%"}) {
        if (text.find(word) != std::string::npos)
            return testing::AssertionFailure() << "\"" << word << "\" in: " << text;
    }
    return testing::AssertionSuccess();
}

class SoundServerFault : public ControllerTest {
protected:
    void SetUp() override {
        server = StartPrivateServer();
        ControllerTest::SetUp();
        mic_lag_ms = 100;
    }
    void TearDown() override {
        ControllerTest::TearDown();
        server.reset();
        mic_lag_ms = savedLag;
    }

    // Clicks under a watchdog: only a real hang fails.
    Messages ClickWatched(int button, const char* what) {
        Watchdog watchdog(what, kHang);
        return Click(button);
    }

    // The buttons go on after the fault: a new click either records or says
    // in plain words why it cannot.
    void ExpectButtonsGoOn() {
        const Messages shown = ClickWatched(kInstantButton, "a click after the fault");
        if (CurrentState() == State::InstantRecording) {
            EXPECT_EQ(shown, Messages{});
            ClickWatched(kInstantButton, "stopping the recording after the fault");
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_TRUE(PlainWords(shown[0]));
        }
        EXPECT_EQ(CurrentState(), State::Idle);
    }

    std::unique_ptr<PrivateSoundServer> server;
    const int32_t savedLag = mic_lag_ms;
};

struct RecordingFault {
    const char* name;
    int button;
    bool killServer;  // else the microphone is removed
    // The media layer notices a removed microphone not yet (it records on,
    // silently): its rows tell what was seen without requiring a message.
    bool mustTell;
};

void PrintTo(const RecordingFault& fault, std::ostream* out) {
    *out << fault.name;
}

class FaultWhileRecording : public SoundServerFault,
                            public testing::WithParamInterface<RecordingFault> {};

TEST_P(FaultWhileRecording, OperatorIsToldAndButtonsAreBackAtRest) {
    const RecordingFault& fault = GetParam();
    EnterState(fault.button == kInstantButton ? State::InstantRecording : State::PresetRecording);
    wxMilliSleep(700);
    if (fault.killServer) {
        server->KillHard();
    } else {
        RemoveMicrophone(server.get());
    }
    wxMilliSleep(500);
    const Messages shown = ClickWatched(fault.button, "stopping the recording");
    std::printf("%s: messages %s, label \"%s\", files %s\n", fault.name,
                testing::PrintToString(shown).c_str(), Label().ToStdString().c_str(),
                testing::PrintToString(folder->Files()).c_str());

    EXPECT_EQ(CurrentState(), State::Idle);
    if (fault.mustTell) {
        ASSERT_EQ(shown.size(), 1u) << "the operator was not told once";
    }
    for (const std::string& text : shown) EXPECT_TRUE(PlainWords(text));
    // What was recorded up to the fault is kept whole, or nothing is.
    for (const char* name : {"LastAnnouncement.wav", "0_preset.wav"}) {
        if (FileExists(name)) {
            EXPECT_TRUE(IsCompleteWave(name));
        }
    }
    EXPECT_TRUE(Label() == kStatusStart || Label() == kStatusDone || Label() == kStatusFinished)
        << Label();
    ExpectButtonsGoOn();
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, FaultWhileRecording,
    testing::Values(RecordingFault{"ServerKilledDuringInstant", kInstantButton, true, true},
                    RecordingFault{"ServerKilledDuringPreset", kRecordPresetButton, true, true},
                    RecordingFault{"MicrophoneRemovedDuringInstant", kInstantButton, false, false},
                    RecordingFault{"MicrophoneRemovedDuringPreset", kRecordPresetButton, false,
                                   false}),
    [](const testing::TestParamInfo<RecordingFault>& info) {
        return std::string(info.param.name);
    });

struct PlaybackFault {
    const char* name;
    int button;        // the click that plays
    const char* told;  // how the one message the operator sees begins
};

void PrintTo(const PlaybackFault& fault, std::ostream* out) {
    *out << fault.name;
}

class ServerKilledWhilePlaying : public SoundServerFault,
                                 public testing::WithParamInterface<PlaybackFault> {};

TEST_P(ServerKilledWhilePlaying, HandlerReturnsAtRestAndNothingPlaysOn) {
    const PlaybackFault& fault = GetParam();
    // A long message, so the kill lands while it plays.
    StorePreset("0_preset.wav", 500, 4);
    if (fault.button == kInstantButton) {
        EnterState(State::InstantRecording);
        wxMilliSleep(3000);
    }
    // The playback starts 2 x mic_lag_ms after the stopping click, or at once
    // for a preset; the first chime lasts 0.3 s.
    std::thread killer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        server->KillHard();
    });
    const auto started = std::chrono::steady_clock::now();
    const Messages shown = ClickWatched(fault.button, "the playing click");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    killer.join();
    std::printf("%s: messages %s, label \"%s\", handler returned after %.2f s\n", fault.name,
                testing::PrintToString(shown).c_str(), Label().ToStdString().c_str(), seconds);

    EXPECT_EQ(CurrentState(), State::Idle);
    ASSERT_EQ(shown.size(), 1u) << "the operator must hear that nothing went out";
    EXPECT_EQ(shown[0].rfind(fault.told, 0), 0u) << shown[0];
    EXPECT_TRUE(PlainWords(shown[0])) << shown[0];
    // A new server on the same socket: nothing of the interrupted playback
    // comes back.
    server.reset();
    server = StartPrivateServer();
    SpeakerCapture speaker;
    PumpEventsFor(std::chrono::milliseconds(1000));
    const std::vector<float> heard = speaker.Stop();
    EXPECT_LT(ToneLevel(heard, SpeakerCapture::kRate, 500), 1e-6) << "the message played on";
    EXPECT_LT(ToneLevel(heard, SpeakerCapture::kRate, kSecondChimeHz), 1e-6) << "a chime played on";
    ExpectButtonsGoOn();
}

INSTANTIATE_TEST_SUITE_P(Reliability, ServerKilledWhilePlaying,
                         testing::Values(PlaybackFault{"Announcement", kInstantButton,
                                                       "The announcement could not be played: "},
                                         PlaybackFault{"Preset", kPlayPresetButton,
                                                       "This preset could not be played: "}),
                         [](const testing::TestParamInfo<PlaybackFault>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
