// The recorder module with the microphone kept ready between recordings, as
// the program keeps it: a recording holds what was heard from its start
// command on, and nothing heard well before it; an input lost between
// recordings does not spoil the next one. A process of its own: keeping the
// input ready lasts for the process.
#include "microphone.h"

#include "media/ready_input.h"

#include "audio_rig.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace media_test;
using Clock = std::chrono::steady_clock;

constexpr char kLast[] = "LastAnnouncement.wav";
constexpr int kRate = 16000;

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Whether a stream records from the microphone, within a few seconds.
bool MicrophoneInUse() {
    for (int i = 0; i < 100; ++i) {
        if (RunProgram({"sh", "-c",
                        "mic=$(pactl list short sources | awk '$2 == \"mic\" {print $1}'); "
                        "pactl list short source-outputs | awk -v mic=\"$mic\" '$2 == mic' | "
                        "grep -q ."}) == 0) {
            return true;
        }
        Sleep(0.05);
    }
    return false;
}

class ReadyInput : public testing::Test {
protected:
    static void SetUpTestSuite() { media::KeepInputReady(); }
    void SetUp() override { ASSERT_TRUE(MicrophoneInUse()) << "the input is not kept ready"; }
};

TEST_F(ReadyInput, WhatIsHeardFromTheStartCommandOnIsRecorded) {
    ScratchFolder folder("ready-start");
    // Noise, never digital silence, as a microphone in a room; below the
    // top of the band, which the server's resampling to and from the
    // feed's sink would blur.
    ASSERT_EQ(
        RunProgram({"sox", "-n", "-r", std::to_string(kRate), "-c", "1", "-b", "16", "noise.wav",
                    "synth", "5", "whitenoise", "vol", "0.3", "lowpass", "6000"}),
        0);
    const std::vector<float> feed = ReadWave("noise.wav").samples;
    const std::vector<float> feed_start(feed.begin(), feed.begin() + kRate / 10);
    test_support::SoundCapture watch(test_support::MicrophoneFeedOptions(kRate));
    ASSERT_TRUE(watch.running());
    watch.WaitForSamples(1, std::chrono::seconds(5));
    const pid_t feeder = StartFeedingMicrophone("noise.wav");
    Sleep(1.5);
    const auto command = Clock::now();
    ASSERT_TRUE(OpenMicrophone().ok());
    Sleep(1.0);
    const auto stopping_at = Clock::now();
    ASSERT_TRUE(CloseMicrophone().ok());
    Finish(feeder, SIGTERM);

    const Wave recorded = ReadWave(kLast);
    ASSERT_GT(recorded.frames(), kRate / 2);
    // Where the recording begins in the feed, and when the microphone had
    // that sample (the watch hears the feed as the microphone does).
    const std::vector<float> needle(recorded.samples.begin(),
                                    recorded.samples.begin() + kRate / 10);
    // Noise elsewhere correlates near zero; PipeWire's resampling leaves
    // less than PulseAudio's of the right place (0.88 against 0.97).
    long at = 0;
    ASSERT_GT(BestCorrelation(feed, needle, &at), 0.7);
    long fed = 0;
    ASSERT_GT(BestCorrelation(watch.Samples(), feed_start, &fed), 0.7);
    const Clock::time_point heard = watch.ReadAt(fed + at);
    ASSERT_NE(heard, Clock::time_point{});
    const double lead = SecondsBetween(heard, command);
    std::printf("the recording begins %.1f ms before the start command\n", 1000 * lead);
    EXPECT_GE(lead, 0.0) << "what was heard right after the start command is missing";
    EXPECT_LT(lead, 0.1) << "the recording begins with audio from well before its start";
    // What follows its first sample ends at the stop command.
    EXPECT_NEAR(recorded.seconds() - lead, SecondsBetween(command, stopping_at), 0.05);
}

TEST_F(ReadyInput, WhatWasHeardWellBeforeTheStartIsNotKept) {
    ScratchFolder folder("ready-stale");
    WriteTone("tone.wav", kRate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, 500, 0.8);
    FeedMicrophone("tone.wav");  // played to its end
    Sleep(0.1);
    ASSERT_TRUE(OpenMicrophone().ok());
    Sleep(1.0);
    ASSERT_TRUE(CloseMicrophone().ok());
    const Wave recorded = ReadWave(kLast);
    ASSERT_GT(recorded.frames(), kRate / 2);
    const Region loud = LoudRegion(recorded.samples, 0.01f);
    EXPECT_EQ(loud.end, 0u) << "sound at " << loud.begin / double(kRate) << " s";
}

TEST_F(ReadyInput, InputLostBetweenRecordingsDoesNotSpoilTheNext) {
    ScratchFolder folder("ready-lost");
    WriteTone("tone.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, 700);
    ASSERT_TRUE(KillMicrophoneStream());
    Sleep(0.2);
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
    // And the input is kept ready again.
    EXPECT_TRUE(MicrophoneInUse());
}

}  // namespace
