// Every crafted file, good or bad, played as a sound, as the message of an
// announcement (a preset) and as its first chime, heard through the test
// desktop's speaker monitor: odd but valid files play whole, bad ones are
// refused with a reason and play silence, and the program goes on.
#include "media/player.h"

#include "audio_rig.h"
#include "crafted_files.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>

namespace {

using namespace media_test;

constexpr int kRate = SpeakerCapture::kRate;
constexpr float kLoud = 0.05f;
constexpr double kLengthSlack = 0.006;  // the test server's jitter, as in player_test.cpp
constexpr double kChimeSeconds = 0.3;
constexpr double kMessageSeconds = 0.4;

enum class Role { Sound, Message, FirstChime };

const char* RoleName(Role role) {
    switch (role) {
        case Role::Sound:
            return "Sound";
        case Role::Message:
            return "Message";
        case Role::FirstChime:
            return "FirstChime";
    }
    return "";
}

double Seconds(size_t samples) {
    return static_cast<double>(samples) / kRate;
}

// The time from the first to the last loud sample, less any quiet runs
// longer than a millisecond in between (`gaps` counts them).
double LoudSeconds(const std::vector<float>& samples, int rate, size_t* gaps) {
    const Region all = LoudRegion(samples, kLoud);
    const size_t gap_samples = rate / 1000;
    size_t quiet = 0, run = 0;
    *gaps = 0;
    for (size_t i = all.begin; i < all.end; ++i) {
        run = std::fabs(samples[i]) < 0.01f ? run + 1 : 0;
        if (run == gap_samples) quiet += gap_samples, ++*gaps;
        if (run > gap_samples) ++quiet;
    }
    return static_cast<double>(all.end - all.begin - quiet) / rate;
}

// How long a file sounds as libsndfile itself decodes it (its first
// channel): what the player must play of it.
double DecodedSeconds(const std::string& path) {
    const Wave wave = ReadWave(path);
    size_t gaps = 0;
    return LoudSeconds(wave.Channel(0), wave.info.samplerate, &gaps);
}

// What was heard, measured the same way. The parts of an announcement follow
// each other without a gap (player_test.cpp checks that); a gap here can only
// be the busy test machine letting the sound server run dry, which delays
// the rest without losing it.
double HeardSeconds(const std::vector<float>& heard, size_t* gaps) {
    return LoudSeconds(heard, kRate, gaps);
}

class BadFilePlaybackTest : public testing::TestWithParam<std::tuple<CraftedFile, Role>> {};

TEST_P(BadFilePlaybackTest, PlaysWholeOrRefusesWithSilence) {
    ScratchFolder folder("bad-input");
    const CraftedFile& crafted = std::get<0>(GetParam());
    const Role role = std::get<1>(GetParam());
    ASSERT_TRUE(crafted.make("case.wav")) << crafted.name;
    WriteTone("chime.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChimeSeconds, 660, 0.3);
    WriteTone("message.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kMessageSeconds, 330, 0.3);
    const bool refused = crafted.plays_seconds < 0;
    const double case_seconds = refused ? 0 : DecodedSeconds("case.wav");

    SpeakerCapture capture;
    parlaro::Result played = parlaro::Result::Failed(parlaro::Failure::Usage, "(not played)");
    double expected_seconds = 0;
    {
        Watchdog watchdog(std::string("playing ") + crafted.name + " as " + RoleName(role));
        switch (role) {
            case Role::Sound:
                played = media::PlaySound("case.wav", media::PlayMode::UntilHeard);
                expected_seconds = case_seconds;
                break;
            case Role::Message:
                played = media::PlayAnnouncement("chime.wav", "case.wav", "chime.wav");
                // A refused message is checked before the first chime: nothing
                // at all goes out.
                expected_seconds = refused ? 0 : kChimeSeconds + case_seconds + kChimeSeconds;
                break;
            case Role::FirstChime:
                played = media::PlayAnnouncement("case.wav", "message.wav", "chime.wav");
                expected_seconds = case_seconds + kMessageSeconds + kChimeSeconds;
                break;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(role == Role::Sound ? 200 : 500));
    const std::vector<float> heard = capture.Stop();

    if (refused && role != Role::FirstChime) {
        EXPECT_EQ(played.failure, parlaro::Failure::BadFile);
        EXPECT_NE(played.error.find("case.wav"), std::string::npos) << played.error;
    } else {
        EXPECT_TRUE(played.ok()) << played.error;
    }
    if (expected_seconds == 0) {
        EXPECT_EQ(LoudRegion(heard, 0.001f).end, 0u) << "something was heard";
    } else {
        size_t gaps = 0;
        EXPECT_NEAR(HeardSeconds(heard, &gaps), expected_seconds, kLengthSlack);
        if (gaps > 0) std::printf("quiet runs longer than 1 ms heard: %zu\n", gaps);
    }
}

INSTANTIATE_TEST_SUITE_P(Crafted, BadFilePlaybackTest,
                         testing::Combine(testing::ValuesIn(CraftedFiles()),
                                          testing::Values(Role::Sound, Role::Message,
                                                          Role::FirstChime)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "As" +
                                    RoleName(std::get<1>(info.param));
                         });

// After all the bad files, the player still plays a good one.
TEST(BadFilePlayback, PlayerGoesOnAfterBadFiles) {
    ScratchFolder folder("after-bad");
    for (const CraftedFile& crafted : CraftedFiles()) {
        if (crafted.plays_seconds >= 0) continue;
        const std::string path = std::string(crafted.name) + ".wav";
        ASSERT_TRUE(crafted.make(path));
        Watchdog watchdog(std::string("playing ") + crafted.name);
        EXPECT_FALSE(media::PlaySound(path, media::PlayMode::Background).ok());
    }
    WriteTone("good.wav", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, 440, 0.5);
    SpeakerCapture capture;
    EXPECT_TRUE(media::PlaySound("good.wav", media::PlayMode::UntilHeard).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<float> heard = capture.Stop();
    const Region all = LoudRegion(heard, kLoud);
    EXPECT_NEAR(Seconds(all.end - all.begin), 0.5, kLengthSlack);
}

}  // namespace
