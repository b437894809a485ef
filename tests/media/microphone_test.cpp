// The recorder module against the test desktop's microphone: what is fed in
// comes out in "LastAnnouncement.wav", whole, in the right format and length.
#include "microphone/microphone.h"

#include "media/command.h"

#include "audio_rig.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace media_test;
using Clock = std::chrono::steady_clock;

constexpr char kLast[] = "LastAnnouncement.wav";

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void ExpectRecordingFormat(const Wave& wave) {
    EXPECT_EQ(wave.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wave.info.channels, 1);
    EXPECT_EQ(wave.info.samplerate, 16000);
}

std::string MakeSpeech(const std::string& text, const std::string& path) {
    EXPECT_EQ(RunProgram({"espeak-ng", "-w", path, text}), 0);
    return path;
}

TEST(Microphone, RecordsWhatTheMicrophoneHears) {
    ScratchFolder folder("speech");
    const std::string speech =
        MakeSpeech("Attention please. The next train leaves from platform four.", "speech.wav");
    const Wave reference = Resampled(speech, 16000, "reference.wav");

    const MicrophoneResult opened = OpenMicrophone();
    ASSERT_TRUE(opened.ok()) << opened.error;
    const auto recording_since = Clock::now();
    // The operator starts speaking a moment after the click. (The sound
    // server may move a sound that starts at once a few milliseconds
    // earlier, before recording began: the benchmark measures that.)
    Sleep(0.2);
    FeedMicrophone(speech);
    Sleep(0.3);
    const auto stopping_at = Clock::now();
    const MicrophoneResult closed = CloseMicrophone();
    ASSERT_TRUE(closed.ok()) << closed.error;
    EXPECT_EQ(closed.note, "");

    RunProgram({"cp", kLast, OutputFolder() + "/media-recorded-speech.wav"});
    const Wave recorded = ReadWave(kLast);
    ExpectRecordingFormat(recorded);
    // Record went out at the end of OpenMicrophone and SAVE at the start of
    // CloseMicrophone; the file covers that time to within a device buffer.
    EXPECT_NEAR(recorded.seconds(), SecondsBetween(recording_since, stopping_at), 0.05);
    long shift = 0;
    const double match = BestCorrelation(recorded.samples, reference.samples, &shift);
    EXPECT_GT(match, 0.95) << "found at " << shift / 16000.0 << " s";
    std::printf("speech found at %.3f s, correlation %.3f\n", shift / 16000.0, match);
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{kLast, "reference.wav", "speech.wav"}));
}

TEST(Microphone, SecondRecordingReplacesTheFirst) {
    ScratchFolder folder("twice");
    WriteTone("tone.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, 700);
    ASSERT_TRUE(OpenMicrophone().ok());
    Sleep(1.5);
    ASSERT_TRUE(CloseMicrophone().ok());
    const double first_length = ReadWave(kLast).seconds();

    ASSERT_TRUE(OpenMicrophone().ok());
    const auto since = Clock::now();
    FeedMicrophone("tone.wav");
    Sleep(0.2);
    const auto until = Clock::now();
    ASSERT_TRUE(CloseMicrophone().ok());

    const Wave second = ReadWave(kLast);
    ExpectRecordingFormat(second);
    EXPECT_NEAR(first_length, 1.5, 0.1);
    EXPECT_NEAR(second.seconds(), SecondsBetween(since, until), 0.05);
    const Wave reference = Resampled("tone.wav", 16000, "tone16k.wav");
    long shift = 0;
    EXPECT_GT(BestCorrelation(second.samples, reference.samples, &shift), 0.95);
}

TEST(Microphone, KeepsNoAudioFromBeforeTheOpen) {
    ScratchFolder folder("stale");
    WriteTone("tone.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, 500, 0.8);
    FeedMicrophone("tone.wav");  // heard before the device is opened
    ASSERT_TRUE(OpenMicrophone().ok());
    Sleep(1.0);
    ASSERT_TRUE(CloseMicrophone().ok());
    const Wave recorded = ReadWave(kLast);
    ASSERT_GT(recorded.frames(), 8000);
    const Region loud = LoudRegion(recorded.samples, 0.01f);
    EXPECT_EQ(loud.end, 0u) << "sound at " << loud.begin / 16000.0 << " s";
}

TEST(Microphone, OpenFailureLeavesNothingOpen) {
    ScratchFolder folder("busy");
    // Someone else holds the alias: the open fails, and must release what
    // it opened itself so that it does not block the next attempt.
    ASSERT_TRUE(media::SendCommand("OPEN NEW TYPE WAVEAUDIO ALIAS MicSound").ok());
    const MicrophoneResult failed = OpenMicrophone();
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.error.find("already in use"), std::string::npos) << failed.error;
    const MicrophoneResult opened = OpenMicrophone();
    EXPECT_TRUE(opened.ok()) << opened.error;
    EXPECT_TRUE(CloseMicrophone().ok());
}

TEST(Microphone, CloseWithoutOpenReportsAndWritesNothing) {
    ScratchFolder folder("unopened");
    const MicrophoneResult closed = CloseMicrophone();
    EXPECT_FALSE(closed.ok());
    EXPECT_NE(closed.error.find("MicSound"), std::string::npos) << closed.error;
    EXPECT_EQ(folder.Files(), std::vector<std::string>{});
}

// The recorder killed mid-recording: the earlier file stays whole, and the
// temporary file the killed process left is removed by the next recording.
TEST(Microphone, KilledRecorderLeavesEarlierFileWhole) {
    ScratchFolder folder("killed");
    WriteTone(kLast, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, 300);
    const std::string earlier = FileBytes(kLast);

    const pid_t recorder = Start({MEDIA_RECORD_HELPER, "kill"}, "helper.out");
    ASSERT_GT(recorder, 0);
    for (int i = 0; i < 500 && FileBytes("helper.out").empty(); ++i) Sleep(0.01);
    ASSERT_EQ(FileBytes("helper.out"), "recording\n");
    Sleep(1.0);
    Finish(recorder, SIGKILL);

    EXPECT_EQ(FileBytes(kLast), earlier);
    const std::vector<std::string> after_kill = folder.Files();
    ASSERT_EQ(after_kill.size(), 3u);  // the leftover, the earlier file, helper.out
    const std::string leftover = after_kill[0];
    EXPECT_EQ(leftover.rfind(".parlaro-", 0), 0u) << leftover;

    ASSERT_TRUE(OpenMicrophone().ok());
    Sleep(0.5);
    ASSERT_TRUE(CloseMicrophone().ok());
    EXPECT_EQ(folder.Files(), (std::vector<std::string>{kLast, "helper.out"}));
    EXPECT_NEAR(ReadWave(kLast).seconds(), 0.5, 0.05);
}

// Nothing in the recorder (its threads, libpulse's loop) may take SIGTERM for
// itself, or the program could not be stopped by it.
TEST(Microphone, RecordingProcessStopsOnSigterm) {
    ScratchFolder folder("sigterm");
    const pid_t recorder = Start({MEDIA_RECORD_HELPER, "kill"}, "helper.out");
    ASSERT_GT(recorder, 0);
    for (int i = 0; i < 500 && FileBytes("helper.out").empty(); ++i) Sleep(0.01);
    ASSERT_EQ(FileBytes("helper.out"), "recording\n");
    kill(recorder, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = waitpid(recorder, &status, WNOHANG);
        if (ended == 0) Sleep(0.01);
    }
    if (ended == 0) Finish(recorder, SIGKILL);
    ASSERT_EQ(ended, recorder) << "SIGTERM did not stop the recording process";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

// The window closed mid-recording: the process ends without CloseMicrophone.
TEST(Microphone, ExitDuringRecordingLeavesNoFile) {
    ScratchFolder folder("exit");
    EXPECT_EQ(RunProgram({MEDIA_RECORD_HELPER, "exit"}, "helper.out"), 0);
    EXPECT_EQ(FileBytes("helper.out"), "recording\n");
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"helper.out"});
}

TEST(Microphone, LostDeviceKeepsWhatWasRecorded) {
    ScratchFolder folder("lost");
    ASSERT_TRUE(OpenMicrophone().ok());
    const auto since = Clock::now();
    Sleep(1.0);
    const auto kill_sent = Clock::now();
    ASSERT_TRUE(KillMicrophoneStream());
    const auto kill_done = Clock::now();
    Sleep(1.0);
    const MicrophoneResult closed = CloseMicrophone();
    EXPECT_TRUE(closed.ok()) << closed.error;
    EXPECT_NE(closed.note.find("lost"), std::string::npos) << closed.note;
    const Wave recorded = ReadWave(kLast);
    ExpectRecordingFormat(recorded);
    // The loss happened somewhere while the kill was on its way.
    EXPECT_GT(recorded.seconds(), SecondsBetween(since, kill_sent) - 0.05);
    EXPECT_LT(recorded.seconds(), SecondsBetween(since, kill_done) + 0.05);
    // The next recording works again.
    ASSERT_TRUE(OpenMicrophone().ok());
    Sleep(0.3);
    EXPECT_TRUE(CloseMicrophone().ok());
}

}  // namespace
