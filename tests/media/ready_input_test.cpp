// The recorder module with the microphone readied at a press, as the window
// readies it: nothing captures the microphone at rest; a recording that a
// click starts holds what was heard from the click on, and nothing heard
// well before it; an input lost between press and click does not spoil the
// recording.
#include "microphone/microphone.h"

#include "media/ready_input.h"

#include "audio_rig.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace media_test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char kLast[] = "LastAnnouncement.wav";
constexpr int kRate = 16000;

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// How many streams record from the microphone now.
int CaptureStreams() {
    const std::string count = "/tmp/parlaro-capture-count-" + std::to_string(getpid());
    RunProgram({"sh", "-c",
                "mic=$(pactl list short sources | awk '$2 == \"mic\" {print $1}'); "
                "pactl list short source-outputs | awk -v mic=\"$mic\" '$2 == mic' | wc -l"},
               count);
    int streams = -1;
    if (FILE* file = std::fopen(count.c_str(), "r")) {
        if (std::fscanf(file, "%d", &streams) != 1) streams = -1;
        std::fclose(file);
    }
    std::remove(count.c_str());
    return streams;
}

// Whether the microphone comes to be captured by `expected` streams within
// `seconds` (the server sets a stream up, or tears it down, in its own time).
bool CaptureStreamsBecome(int expected, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        if (CaptureStreams() == expected) return true;
        if (Clock::now() > end) return false;
        Sleep(0.05);
    }
}

class ReadyInput : public testing::Test {
protected:
    // Whatever an earlier test readied is gone by now, or it is a fault.
    void SetUp() override {
        ASSERT_TRUE(CaptureStreamsBecome(0, 3.0)) << "the microphone is captured at rest";
    }
};

TEST_F(ReadyInput, NothingCapturesTheMicrophoneUnlessReadiedAndOnlyForTheHold) {
    Sleep(0.5);
    EXPECT_EQ(CaptureStreams(), 0) << "captured before anything was readied";
    media::ReadyInputFor(milliseconds(800));
    EXPECT_TRUE(CaptureStreamsBecome(1, 3.0)) << "a press readies the microphone";
    EXPECT_TRUE(CaptureStreamsBecome(0, 3.0)) << "not let go after the hold";
    // Dragged off the button: the release lets it go sooner than the press
    // said.
    media::ReadyInputFor(milliseconds(10000));
    ASSERT_TRUE(CaptureStreamsBecome(1, 3.0));
    media::LetReadyInputGoWithin(milliseconds(200));
    EXPECT_TRUE(CaptureStreamsBecome(0, 2.0)) << "kept after the release";
    // A release with no press before it opens nothing.
    media::LetReadyInputGoWithin(milliseconds(200));
    Sleep(0.5);
    EXPECT_EQ(CaptureStreams(), 0);
}

// Noise fed into the microphone, as from a room, recorded from a start command that follows a press
// by `press_to_click`. Checks where the recording begins against when the microphone heard it.
struct StartCase {
    const char* name;
    double press_to_click;  // seconds
    bool whole_from_the_click;
};

class RecordingStart : public ReadyInput, public testing::WithParamInterface<StartCase> {};

TEST_P(RecordingStart, RecordsFromTheClickOnWithOneStreamAndLetsGoAfterwards) {
    const StartCase& start = GetParam();
    ScratchFolder folder("ready-start");
    const std::vector<float> feed = WriteRoomNoise("noise.wav", kRate, 5);
    test_support::SoundCapture watch(test_support::MicrophoneFeedOptions(kRate));
    ASSERT_TRUE(watch.running());
    watch.WaitForSamples(1, std::chrono::seconds(5));
    const pid_t feeder = StartFeedingMicrophone("noise.wav");
    Sleep(1.5);
    ReadyMicrophone();
    Sleep(start.press_to_click);
    LetMicrophoneGoSoon();
    const auto command = Clock::now();
    ASSERT_TRUE(OpenMicrophone().ok());
    // The watch is one stream on the microphone's feed, not on the
    // microphone: the recording is the only one there.
    EXPECT_EQ(CaptureStreams(), 1) << "the press's input and one of the recording's own";
    Sleep(1.0);
    const auto stopping_at = Clock::now();
    ASSERT_TRUE(CloseMicrophone().ok());
    Finish(feeder, SIGTERM);
    EXPECT_TRUE(CaptureStreamsBecome(0, 2.0)) << "the microphone is kept after the recording";

    const Wave recorded = ReadWave(kLast);
    ASSERT_GT(recorded.frames(), kRate / 2);
    const double lead = SecondsHeardBefore(recorded.samples, feed, watch, command);
    ASSERT_FALSE(std::isnan(lead));
    std::printf(
        "pressed %.0f ms before the start command: the recording begins %.1f ms "
        "before it\n",
        1000 * start.press_to_click, 1000 * lead);
    if (start.whole_from_the_click) {
        EXPECT_GE(lead, 0.0) << "what was heard right after the start command is missing";
    }
    EXPECT_LT(lead, 0.1) << "the recording begins with audio from well before its start";
    // What follows its first sample ends at the stop command.
    EXPECT_NEAR(recorded.seconds() - lead, SecondsBetween(command, stopping_at), 0.05);
}

// A person's click, and one so quick that the input is still being opened
// at the click: the recording then waits for it rather than open a second.
INSTANTIATE_TEST_SUITE_P(Clicks, RecordingStart,
                         testing::Values(StartCase{"PressedBeforeTheClick", 0.09, true},
                                         StartCase{"QuickClick", 0.0, false}),
                         [](const testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ReadyInput, WhatWasHeardWellBeforeTheStartIsNotKept) {
    ScratchFolder folder("ready-stale");
    WriteTone("tone.wav", kRate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, 500, 0.8);
    ReadyMicrophone();
    ASSERT_TRUE(CaptureStreamsBecome(1, 3.0));
    FeedMicrophone("tone.wav");  // played to its end, while readied
    Sleep(0.1);
    LetMicrophoneGoSoon();
    ASSERT_TRUE(OpenMicrophone().ok());
    Sleep(1.0);
    ASSERT_TRUE(CloseMicrophone().ok());
    const Wave recorded = ReadWave(kLast);
    ASSERT_GT(recorded.frames(), kRate / 2);
    const Region loud = LoudRegion(recorded.samples, 0.01f);
    EXPECT_EQ(loud.end, 0u) << "sound at " << loud.begin / double(kRate) << " s";
}

TEST_F(ReadyInput, InputLostBetweenPressAndClickDoesNotSpoilTheRecording) {
    ScratchFolder folder("ready-lost");
    WriteTone("tone.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, 700);
    ReadyMicrophone();
    ASSERT_TRUE(CaptureStreamsBecome(1, 3.0));
    ASSERT_TRUE(KillMicrophoneStream());
    Sleep(0.2);
    LetMicrophoneGoSoon();
    const MicrophoneResult opened = OpenMicrophone();
    ASSERT_TRUE(opened.ok()) << opened.error;
    const auto since = Clock::now();
    FeedMicrophone("tone.wav");
    Sleep(0.2);
    const auto until = Clock::now();
    const MicrophoneResult closed = CloseMicrophone();
    ASSERT_TRUE(closed.ok()) << closed.error;
    EXPECT_EQ(closed.note, "");
    const Wave recorded = ReadWave(kLast);
    EXPECT_NEAR(recorded.seconds(), SecondsBetween(since, until), 0.05);
    const Wave reference = Resampled("tone.wav", kRate, "tone16k.wav");
    long shift = 0;
    EXPECT_GT(BestCorrelation(recorded.samples, reference.samples, &shift), 0.95);
    EXPECT_TRUE(CaptureStreamsBecome(0, 2.0));
}

}  // namespace
