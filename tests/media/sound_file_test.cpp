// The file-reading path of the player on its own, without any sound device:
// every crafted file, good or bad, and every input the fuzzer once crashed
// on, is read without a crash, a hang or unbounded memory; odd but valid
// files come out whole, and bad ones are refused in plain words.
#include "media/sound_file.h"

#include "audio_rig.h"
#include "crafted_files.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace media_test;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Reading any of the files here must not take more than this much memory:
// the sparse gigabyte file would take four times as much as floats.
constexpr long kMemoryBoundKb = 256 * 1024;

long PeakMemoryKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Decoded frames louder than a quiet threshold, in seconds.
double LoudSeconds(const std::vector<float>& samples) {
    std::vector<float> left;
    for (size_t i = 0; i < samples.size(); i += kChannels) left.push_back(samples[i]);
    const Region loud = LoudRegion(left, 0.05f);
    return static_cast<double>(loud.end - loud.begin) / kRate;
}

class SoundFileTest : public testing::TestWithParam<CraftedFile> {};

TEST_P(SoundFileTest, ReadsOddFilesWholeAndRefusesBadOnes) {
    ScratchFolder folder("read");
    const CraftedFile& crafted = GetParam();
    ASSERT_TRUE(crafted.make("case.wav")) << crafted.name;
    const long memory_before = PeakMemoryKb();
    std::vector<float> samples;
    std::string why;
    {
        Watchdog watchdog(std::string("reading ") + crafted.name);
        why = media::LoadSound("case.wav", kRate, kChannels, &samples);
    }
    EXPECT_LT(PeakMemoryKb() - memory_before, kMemoryBoundKb);
    if (crafted.plays_seconds < 0) {
        EXPECT_NE(why, "") << crafted.name << " was not refused";
        EXPECT_TRUE(samples.empty());
        EXPECT_NE(why.find("case.wav"), std::string::npos) << why;
        std::printf("%s: %s\n", crafted.name, why.c_str());
    } else {
        EXPECT_EQ(why, "");
        EXPECT_EQ(samples.size() % kChannels, 0u);
        EXPECT_NEAR(LoudSeconds(samples), crafted.plays_seconds, 0.002);
    }
}

INSTANTIATE_TEST_SUITE_P(Crafted, SoundFileTest, testing::ValuesIn(CraftedFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

// Inputs the fuzzer found a crash, a hang or a memory blow-up with are kept
// and replayed here: each is read to an end, with an answer that is either
// a reason or a sound.
TEST(SoundFileRegressions, EveryKeptInputIsReadToAnEnd) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(FUZZ_REGRESSIONS)) {
        if (entry.is_regular_file() && entry.path().filename() != "README") {
            inputs.push_back(entry.path());
        }
    }
    ASSERT_FALSE(inputs.empty()) << "no kept inputs in " << FUZZ_REGRESSIONS;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        std::vector<float> samples;
        std::string why;
        const long memory_before = PeakMemoryKb();
        {
            Watchdog watchdog("reading " + input.string());
            why = media::LoadSound(input.string(), kRate, kChannels, &samples);
        }
        EXPECT_LT(PeakMemoryKb() - memory_before, kMemoryBoundKb);
        EXPECT_TRUE(why.empty() != samples.empty()) << why;
        EXPECT_EQ(samples.size() % kChannels, 0u);
        for (const float sample : samples) {
            ASSERT_TRUE(std::isfinite(sample));
        }
    }
    std::printf("replayed %zu kept inputs\n", inputs.size());
}

}  // namespace
