// The sound player, heard through the test desktop's speaker monitor.
#include "media/player.h"

#include "audio_rig.h"
#include "crafted_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace media_test;
using media::PlayMode;

constexpr int kRate = SpeakerCapture::kRate;
constexpr float kLoud = 0.05f;
// The announcement tests' message, told from the chimes (660 and 880 Hz) by
// its pitch: it is played at the chimes' loudness.
constexpr double kMessageHz = 440;
// How far a played length may be off: under load the test server's speaker
// monitor was seen to come out up to 5 ms short. A dropped tail (what a
// streaming resampler that holds its last samples back gives) is 5 to 64 ms,
// depending on the rate.
constexpr double kLengthSlack = 0.006;
// How soon a play that follows another is heard: a new stream is set up
// and its first block written, 5 to 50 ms on an idle machine (the bench's
// first-sound figures), with room for a loaded one.
constexpr double kNextPlayHeardWithin = 0.34;

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double Seconds(size_t samples) {
    return static_cast<double>(samples) / kRate;
}

// Zero crossings per second / 2: the pitch of a tone.
double Pitch(const std::vector<float>& samples, Region region) {
    size_t crossings = 0;
    for (size_t i = region.begin + 1; i < region.end; ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    return crossings / 2.0 / Seconds(region.end - region.begin);
}

// From the first to the last zero crossing of the stretch where the sound
// runs at `hz` (each half cycle within a tenth of its length): finds a part
// by its pitch, whatever level it was played at.
Region PitchRegion(const std::vector<float>& samples, double hz) {
    const double half_cycle = kRate / hz / 2;
    Region region;
    size_t previous = 0;
    bool found = false;
    for (size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) == (samples[i] < 0)) continue;
        if (previous > 0 && std::fabs((i - previous) - half_cycle) < half_cycle / 10) {
            if (!found) region.begin = previous;
            region.end = i;
            found = true;
        }
        previous = i;
    }
    return region;
}

struct FormatCase {
    const char* name;
    int rate;
    int channels;
    int format;
};

void PrintTo(const FormatCase& format_case, std::ostream* out) {
    *out << format_case.name;
}

class PlayerFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(PlayerFormatTest, PlaysTheWholeFileAtItsPitch) {
    ScratchFolder folder("formats");
    const FormatCase& format = GetParam();
    WriteTone("tone.wav", format.rate, format.channels, format.format, 1.2, 440);
    SpeakerCapture capture;
    EXPECT_TRUE(media::PlaySound("tone.wav", PlayMode::UntilHeard).ok());
    Sleep(0.2);
    const std::vector<float> heard = capture.Stop();
    const Region played = LoudRegion(heard, kLoud);
    EXPECT_NEAR(Seconds(played.end - played.begin), 1.2, kLengthSlack);
    EXPECT_NEAR(Pitch(heard, played), 440, 2);
    EXPECT_LT(LongestQuietRun(heard, played.begin, played.end, 0.01f), kRate / 1000u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PlayerFormatTest,
    testing::Values(FormatCase{"Cd44kStereo16", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                    FormatCase{"Float48k", 48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                    FormatCase{"Phone8kMono", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                    FormatCase{"Studio24Bit96k", 96000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                    FormatCase{"Recorder16kMono", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                    FormatCase{"MuLaw8k", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_ULAW},
                    FormatCase{"Surround6Ch", 48000, 6, SF_FORMAT_WAV | SF_FORMAT_PCM_16}),
    [](const auto& info) { return std::string(info.param.name); });

// A synchronous play returns after its last sample was heard: a play that
// follows at once (and would stop anything still playing) cuts nothing off.
TEST(Player, UntilHeardReturnsAfterTheLastSample) {
    ScratchFolder folder("until-heard");
    WriteTone("first.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.8, 500, 0.8);
    WriteTone("second.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, 500, 0.2);
    SpeakerCapture capture;
    EXPECT_TRUE(media::PlaySound("first.wav", PlayMode::UntilHeard).ok());
    EXPECT_TRUE(media::PlaySound("second.wav", PlayMode::Background).ok());
    Sleep(0.8);
    const std::vector<float> heard = capture.Stop();
    const Region first = LoudRegion(heard, 0.5f);
    const Region both = LoudRegion(heard, kLoud);
    EXPECT_NEAR(Seconds(first.end - first.begin), 0.8, kLengthSlack);
    // The second play followed, and did not cut the first one's end.
    const double second_late = Seconds(both.end - first.end) - 0.5;
    EXPECT_GE(second_late, -kLengthSlack);
    EXPECT_LT(second_late, kNextPlayHeardWithin);
}

// A background play returns at once: stopping right after it leaves almost
// nothing of a long sound heard.
TEST(Player, BackgroundReturnsAtOnceAndStopEndsIt) {
    ScratchFolder folder("background");
    WriteTone("long.wav", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3.0, 300);
    SpeakerCapture capture;
    EXPECT_TRUE(media::PlaySound("long.wav", PlayMode::Background).ok());
    media::StopSound();
    Sleep(0.3);
    const std::vector<float> heard = capture.Stop();
    const Region played = LoudRegion(heard, kLoud);
    EXPECT_LT(Seconds(played.end - played.begin), 0.2);
}

TEST(Player, NewPlayStopsTheSoundStillPlaying) {
    ScratchFolder folder("replace");
    WriteTone("long.wav", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3.0, 300, 0.8);
    WriteTone("short.wav", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.4, 300, 0.2);
    SpeakerCapture capture;
    EXPECT_TRUE(media::PlaySound("long.wav", PlayMode::Background).ok());
    Sleep(0.5);
    EXPECT_TRUE(media::PlaySound("short.wav", PlayMode::UntilHeard).ok());
    Sleep(0.2);
    const std::vector<float> heard = capture.Stop();
    const Region long_part = LoudRegion(heard, 0.5f);
    const Region all = LoudRegion(heard, kLoud);
    EXPECT_LT(Seconds(long_part.end - long_part.begin), 1.0);
    EXPECT_NEAR(Seconds(all.end - long_part.end), 0.4, 0.01);
}

struct UnreadableCase {
    const char* name;
    const char* path;
};

void PrintTo(const UnreadableCase& unreadable, std::ostream* out) {
    *out << unreadable.name;
}

class PlayerUnreadableTest : public testing::TestWithParam<UnreadableCase> {};

TEST_P(PlayerUnreadableTest, ReturnsFalseAndPlaysSilence) {
    ScratchFolder folder("unreadable");
    RunProgram({"mkdir", "a-folder.wav"});
    RunProgram({"sh", "-c", "echo 'not a sound' > text.wav"});
    SpeakerCapture capture;
    EXPECT_FALSE(media::PlaySound(GetParam().path, PlayMode::UntilHeard).ok());
    Sleep(0.3);
    const std::vector<float> heard = capture.Stop();
    EXPECT_EQ(LoudRegion(heard, 0.001f).end, 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerUnreadableTest,
                         testing::Values(UnreadableCase{"Missing", "no-such-file.wav"},
                                         UnreadableCase{"Folder", "a-folder.wav"},
                                         UnreadableCase{"NotASound", "text.wav"},
                                         UnreadableCase{"EmptyName", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

class AnnouncementTest : public testing::Test {
protected:
    void SetUp() override {
        WriteTone("chime1.wav", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.4, 660, 0.3);
        WriteTone("message.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, kMessageHz, 0.6);
        WriteTone("chime2.wav", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.5, 880, 0.3);
    }
    ScratchFolder folder_{"announcement"};
};

TEST_F(AnnouncementTest, PlaysChimeMessageChimeWithoutAGap) {
    SpeakerCapture capture;
    EXPECT_TRUE(media::PlayAnnouncement("chime1.wav", "message.wav", "chime2.wav").ok());
    Sleep(1.8);
    const std::vector<float> heard = capture.Stop();
    const Region all = LoudRegion(heard, kLoud);
    const Region message = PitchRegion(heard, kMessageHz);
    EXPECT_NEAR(Seconds(all.end - all.begin), 2.9, kLengthSlack);
    EXPECT_NEAR(Seconds(message.begin - all.begin), 0.4, kLengthSlack);
    EXPECT_NEAR(Seconds(message.end - message.begin), 1.0, kLengthSlack);
    const size_t gap = LongestQuietRun(heard, all.begin, all.end, 0.01f);
    std::printf("longest quiet run inside the announcement: %zu samples at 48 kHz\n", gap);
    // A sine's zero crossings and the message's fades only, never a gap: the
    // message fades in and out over 5 ms, which reads as quiet for about a
    // millisecond on either side of a join.
    EXPECT_LT(gap, 2 * kRate / 1000u);
}

// Returns once the message was heard, while the second chime plays on:
// stopping right after the return cuts the second chime only.
TEST_F(AnnouncementTest, ReturnsOnceTheMessageWasHeard) {
    SpeakerCapture capture;
    EXPECT_TRUE(media::PlayAnnouncement("chime1.wav", "message.wav", "chime2.wav").ok());
    media::StopSound();
    Sleep(0.3);
    const std::vector<float> heard = capture.Stop();
    const Region all = LoudRegion(heard, kLoud);
    const Region message = PitchRegion(heard, kMessageHz);
    EXPECT_NEAR(Seconds(message.end - message.begin), 1.0, kLengthSlack);
    EXPECT_GT(Seconds(all.end - message.end), 0.0);
    EXPECT_LT(Seconds(all.end - message.end), 0.5);  // of the 1.5 s second chime
}

// The closing chime that plays on after the return is known to be going
// out until its last sample has been heard, and a stop ends it.
TEST_F(AnnouncementTest, SoundIsPlayingUntilTheClosingChimeHasBeenHeard) {
    EXPECT_FALSE(media::SoundIsPlaying());
    EXPECT_TRUE(media::PlayAnnouncement("chime1.wav", "message.wav", "chime2.wav").ok());
    EXPECT_TRUE(media::SoundIsPlaying()) << "the 1.5 s closing chime had only begun";
    SpeakerCapture capture;
    for (int tries = 0; media::SoundIsPlaying() && tries < 500; ++tries) Sleep(0.01);
    EXPECT_FALSE(media::SoundIsPlaying());
    // Nothing more comes out once it says so (past the capture's own latency).
    const size_t quietFrom = capture.SamplesSoFar() + SpeakerCapture::kRate / 20;
    Sleep(0.3);
    const std::vector<float> heard = capture.Stop();
    ASSERT_GT(heard.size(), quietFrom);
    EXPECT_EQ(LoudRegion(std::vector<float>(heard.begin() + quietFrom, heard.end()), kLoud).end, 0u)
        << "sound went on after it said it was done";

    EXPECT_TRUE(media::PlayAnnouncement("chime1.wav", "message.wav", "chime2.wav").ok());
    media::StopSound();
    EXPECT_FALSE(media::SoundIsPlaying());
}

// A chime that cannot be played (missing, empty, a folder, a named pipe,
// which must not hang the open) is left out; the message goes out on its
// own, and the caller is told which chime was missing and why.
TEST_F(AnnouncementTest, BrokenChimesAreLeftOutAndTold) {
    std::filesystem::create_directory("a-folder.wav");
    Touch("empty.wav");
    ASSERT_EQ(mkfifo("pipe.wav", 0600), 0);
    struct Broken {
        const char* file;
        const char* why;
    };
    const Broken chimes[] = {{"no-chime.wav", "cannot be opened"},
                             {"empty.wav", "is empty"},
                             {"a-folder.wav", "is a folder"},
                             {"pipe.wav", "is not an ordinary file"}};
    for (const Broken& broken : chimes) {
        SCOPED_TRACE(broken.file);
        SpeakerCapture capture;
        const parlaro::Result played =
            media::PlayAnnouncement(broken.file, "message.wav", broken.file);
        Sleep(0.3);
        const std::vector<float> heard = capture.Stop();
        ASSERT_TRUE(played.ok()) << played.error;
        const std::string opening = "The announcement went out without its opening chime: ";
        const std::string closing = "The announcement went out without its closing chime: ";
        EXPECT_EQ(played.note.rfind(opening, 0), 0u) << played.note;
        EXPECT_NE(played.note.find(" " + closing), std::string::npos) << played.note;
        EXPECT_NE(played.note.find(broken.why), std::string::npos) << played.note;
        const Region all = LoudRegion(heard, kLoud);
        EXPECT_NEAR(Seconds(all.end - all.begin), 1.0, kLengthSlack);
    }
}

TEST_F(AnnouncementTest, MissingMessagePlaysNoChimeAtAll) {
    SpeakerCapture capture;
    const parlaro::Result played =
        media::PlayAnnouncement("chime1.wav", "no-message.wav", "chime2.wav");
    EXPECT_EQ(played.failure, parlaro::Failure::BadFile);
    EXPECT_NE(played.error.find("no-message.wav"), std::string::npos) << played.error;
    Sleep(1.8);
    const std::vector<float> heard = capture.Stop();
    EXPECT_EQ(LoudRegion(heard, kLoud).end, 0u) << "a chime went out around nothing";
}

TEST_F(AnnouncementTest, StoppedWhileWaitingGoesSilentAtOnce) {
    SpeakerCapture capture;
    const auto started = std::chrono::steady_clock::now();
    const parlaro::Result played =
        media::PlayAnnouncement("chime1.wav", "message.wav", "chime2.wav", [&started] {
            return std::chrono::steady_clock::now() - started < std::chrono::milliseconds(300);
        });
    EXPECT_EQ(played.failure, parlaro::Failure::Stopped);
    Sleep(1.5);
    const std::vector<float> heard = capture.Stop();
    // Stopped 0.3 s into the first chime: neither the message nor the closing
    // chime may follow.
    const Region all = LoudRegion(heard, kLoud);
    EXPECT_LT(Seconds(all.end - all.begin), 0.6);
}

// The files of the announcement, open in this process as /proc/self/fd
// shows them.
std::vector<std::string> OpenAnnouncementFiles() {
    std::vector<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).filename();
        if (target == "chime1.wav" || target == "message.wav" || target == "chime2.wav") {
            open.push_back(target);
        }
    }
    return open;
}

// Once the closing chime has been heard nothing holds the parts open, so a
// preset recorded again after its announcement is not kept alive on disk.
TEST_F(AnnouncementTest, LetsGoOfItsFilesOncePlayedOut) {
    ASSERT_TRUE(media::PlayAnnouncement("chime1.wav", "message.wav", "chime2.wav").ok());
    std::vector<std::string> open = OpenAnnouncementFiles();
    EXPECT_FALSE(open.empty()) << "the closing chime is no longer read";
    // The closing chime lasts 1.5 s.
    for (int look = 0; look < 100 && !open.empty(); ++look) {
        Sleep(0.05);
        open = OpenAnnouncementFiles();
    }
    EXPECT_TRUE(open.empty()) << "still open: " << testing::PrintToString(open);
}

// A message of any length plays (it is read while it plays, so the first
// chime starts at once): over nine hours here, stopped two seconds in.
TEST_F(AnnouncementTest, MessageOfNineHoursPlaysUntilStopped) {
    ASSERT_TRUE(SparseGigabyte("long.wav"));
    SpeakerCapture capture;
    const auto started = std::chrono::steady_clock::now();
    const parlaro::Result played =
        media::PlayAnnouncement("chime1.wav", "long.wav", "chime2.wav", [&started] {
            return std::chrono::steady_clock::now() - started < std::chrono::seconds(2);
        });
    EXPECT_EQ(played.failure, parlaro::Failure::Stopped) << played.error;
    Sleep(0.3);
    const std::vector<float> heard = capture.Stop();
    // The first chime and the message's opening tone, back to back.
    const Region all = LoudRegion(heard, kLoud);
    EXPECT_NEAR(Seconds(all.end - all.begin), 0.4 + kSparseToneSeconds, kLengthSlack);
    EXPECT_LT(LongestQuietRun(heard, all.begin, all.end, 0.01f), kRate / 1000u);
}

}  // namespace
