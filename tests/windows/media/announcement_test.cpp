// An announcement played by the media layer through WASAPI, as the test
// desktop's speaker heard it.
#include "host.h"
#include "media/player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace windows_test {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = SpeakerRecording::kRate;
constexpr float kLoud = 0.05f;
constexpr double kFirstChimeSeconds = 0.4, kMessageSeconds = 1.0, kSecondChimeSeconds = 1.5;
constexpr double kAllSeconds = kFirstChimeSeconds + kMessageSeconds + kSecondChimeSeconds;
constexpr double kFirstChimeHz = 660, kMessageHz = 440, kSecondChimeHz = 880;
// What the edges of a tone at the loudness threshold and the speaker's
// recording may add.
constexpr double kLengthSlack = 0.006;
// Less than a millisecond short is a cut end, not a threshold's reading.
constexpr double kCutEnd = 0.001;

double Seconds(size_t samples) {
    return static_cast<double>(samples) / kRate;
}

size_t Samples(double seconds) {
    return static_cast<size_t>(seconds * kRate);
}

// The pitch of [from, to) seconds into `heard`, from its rising zero crossings.
double PitchHz(const std::vector<float>& heard, size_t origin, double from, double to) {
    const size_t begin = origin + Samples(from), end = std::min(heard.size(), origin + Samples(to));
    int crossings = 0;
    for (size_t i = begin + 1; i < end; ++i) crossings += heard[i - 1] < 0 && heard[i] >= 0;
    return crossings / (to - from);
}

class AnnouncementTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ =
            HostScratch() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(WindowsPath(folder_));
        std::filesystem::current_path(WindowsPath(folder_));
        // Of other rates and channels than the output's: the reader converts.
        WriteTone("chime1.wav", 44100, 2, kFirstChimeSeconds, kFirstChimeHz, 0.3);
        WriteTone("message.wav", 16000, 1, kMessageSeconds, kMessageHz, 0.6);
        WriteTone("chime2.wav", 22050, 1, kSecondChimeSeconds, kSecondChimeHz, 0.3);
    }
    void TearDown() override { media::StopSound(); }

    // Waits until the player says the closing chime has been heard.
    static void WaitUntilPlayedOut() {
        for (auto waited = 0ms; media::SoundIsPlaying() && waited < 10s; waited += 5ms) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(media::SoundIsPlaying());
    }

    std::string folder_;
};

TEST_F(AnnouncementTest, PlaysChimeMessageChimeWholeAndBackToBack) {
    SpeakerRecording speaker;
    ASSERT_TRUE(speaker.running());
    const parlaro::Result played =
        media::PlayAnnouncement("chime1.wav", "message.wav", "chime2.wav");
    ASSERT_TRUE(played.ok()) << played.error;
    WaitUntilPlayedOut();
    // As the next play or the program's end would: what was said to be
    // heard must not be cut now.
    media::StopSound();
    std::this_thread::sleep_for(300ms);
    const std::vector<float> heard = speaker.Stop();
    const Region all = LoudRegion(heard, kLoud);
    ASSERT_GT(all.end, 0u) << "nothing was heard";
    const double length = Seconds(all.end - all.begin);
    std::printf("heard %.4f s of %.4f s\n", length, kAllSeconds);
    EXPECT_GE(length, kAllSeconds - kCutEnd) << "the end was cut";
    EXPECT_LE(length, kAllSeconds + kLengthSlack);
    // Each part where it belongs, a margin from the joins.
    EXPECT_NEAR(PitchHz(heard, all.begin, 0.05, 0.35), kFirstChimeHz, 10);
    EXPECT_NEAR(PitchHz(heard, all.begin, 0.45, 1.35), kMessageHz, 10);
    EXPECT_NEAR(PitchHz(heard, all.begin, 1.45, kAllSeconds - 0.05), kSecondChimeHz, 10);
    // A sine's zero crossings and the message's 5 ms fades read as quiet
    // for about a millisecond on either side of a join; a gap is longer.
    const size_t quiet = LongestQuietRun(heard, all.begin, all.end, 0.01f);
    std::printf("longest quiet run inside the announcement: %zu samples at 48 kHz\n", quiet);
    EXPECT_LT(quiet, 2 * kRate / 1000u);
}

// The player says the closing chime is over only once it has been heard:
// nothing of it comes out after that.
TEST_F(AnnouncementTest, SaysPlayedOutOnlyOnceTheLastSampleWasHeard) {
    SpeakerRecording speaker;
    ASSERT_TRUE(speaker.running());
    const parlaro::Result played =
        media::PlayAnnouncement("chime1.wav", "message.wav", "chime2.wav");
    ASSERT_TRUE(played.ok()) << played.error;
    EXPECT_TRUE(media::SoundIsPlaying()) << "the 1.5 s closing chime had only begun";
    WaitUntilPlayedOut();
    // Past the recording's own latency.
    const size_t quiet_from = speaker.SamplesSoFar() + Samples(0.05);
    std::this_thread::sleep_for(300ms);
    const std::vector<float> heard = speaker.Stop();
    ASSERT_GT(heard.size(), quiet_from);
    const Region all = LoudRegion(heard, kLoud);
    ASSERT_GT(all.end, 0u) << "nothing was heard";
    EXPECT_LE(all.end, quiet_from) << "sound went on after the player said it was heard";
    EXPECT_GE(Seconds(all.end - all.begin), kAllSeconds - kCutEnd);
}

// Stopped 0.3 s into the 0.4 s opening chime: it is cut there, and neither
// the message nor the closing chime follows.
TEST_F(AnnouncementTest, StopCutsTheSoundAtOnce) {
    SpeakerRecording speaker;
    ASSERT_TRUE(speaker.running());
    const auto started = std::chrono::steady_clock::now();
    const parlaro::Result played = media::PlayAnnouncement(
        "chime1.wav", "message.wav", "chime2.wav",
        [&started] { return std::chrono::steady_clock::now() - started < 300ms; });
    EXPECT_EQ(played.failure, parlaro::Failure::Stopped);
    EXPECT_FALSE(media::SoundIsPlaying());
    std::this_thread::sleep_for(1500ms);
    const std::vector<float> heard = speaker.Stop();
    const Region all = LoudRegion(heard, kLoud);
    ASSERT_GT(all.end, 0u) << "nothing was heard";
    EXPECT_LT(Seconds(all.end - all.begin), kFirstChimeSeconds);
    EXPECT_NEAR(PitchHz(heard, all.begin, 0.02, Seconds(all.end - all.begin) - 0.02), kFirstChimeHz,
                10);
}

}  // namespace
}  // namespace windows_test
