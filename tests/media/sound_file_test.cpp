// The file-reading path of the player on its own, without any sound device:
// every crafted file, good or bad, and every input the fuzzer once crashed
// on, is read without a crash, a hang or unbounded memory; odd but valid
// files come out whole, bad ones are refused in plain words, and a sound of
// any length is read block by block in a small, fixed amount of memory.
#include "internal/sound_file.h"

#include "audio_rig.h"
#include "crafted_files.h"
#include "watchdog.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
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

// Opens `path` and reads all of it (at most `most_seconds`), as the player
// would; returns why it was refused, or "".
std::string ReadSound(const std::string& path, std::vector<float>* samples,
                      double most_seconds = 3600) {
    samples->clear();
    media::SoundReader reader;
    const std::string why = reader.Open(path, kRate, kChannels).error;
    std::vector<float> block;
    while (why.empty() && samples->size() < most_seconds * kRate * kChannels &&
           reader.Read(&block).ok() && !block.empty()) {
        EXPECT_EQ(block.size() % kChannels, 0u);
        samples->insert(samples->end(), block.begin(), block.end());
    }
    return why;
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
        why = ReadSound("case.wav", &samples);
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

// A valid sound longer than any limit there once was (over nine hours) is
// read as it plays: its blocks are small, the memory taken stays flat
// however far it is read, and the sound comes out as it is in the file.
TEST(SoundFileLength, ANineHourFileIsReadBlockByBlockInLittleMemory) {
    ScratchFolder folder("long");
    ASSERT_TRUE(SparseGigabyte("long.wav"));
    Watchdog watchdog("reading the first minutes of a nine-hour file");
    media::SoundReader reader;
    ASSERT_TRUE(reader.Open("long.wav", kRate, kChannels).ok());
    // The first seconds are kept for a look at the sound; their room is
    // taken (and touched) before memory is measured.
    std::vector<float> block, start(4u * kRate * kChannels, 0.0f);
    start.clear();
    const long memory_before = PeakMemoryKb();
    size_t largest = 0;
    long long frames = 0;
    const long long wanted = 180LL * kRate;  // three minutes
    while (frames < wanted && reader.Read(&block).ok() && !block.empty()) {
        largest = std::max(largest, block.size());
        frames += static_cast<long long>(block.size() / kChannels);
        if (start.size() < 2u * kRate * kChannels)
            start.insert(start.end(), block.begin(), block.end());
    }
    EXPECT_GE(frames, wanted) << "the sound ended early";
    // libsoxr hands out up to about a second at a time (its own blocks).
    EXPECT_LT(largest, static_cast<size_t>(1.1 * kRate * kChannels)) << "samples in one block";
    EXPECT_LT(PeakMemoryKb() - memory_before, 2 * 1024) << "kB more after three minutes";
    EXPECT_NEAR(LoudSeconds(start), kSparseToneSeconds, 0.002);
}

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
            why = ReadSound(input.string(), &samples);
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

// A file written over in place while it is read (a copy over it, a cut)
// would go out as the start of one sound and the rest of another: the
// reader stops where it sees the change and says so. A rename over it
// leaves the old file under the open descriptor, read whole.
TEST(SoundFileChanged, ReadingStopsWhereTheFileChangedInPlace) {
    ScratchFolder folder("changed");
    const int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    WriteTone("other.wav", 16000, 1, format, 5.0, 660, 0.5);
    struct Change {
        const char* name;
        std::function<void()> change;
        bool read_whole;
    };
    const Change changes[] = {
        {"copied over",
         [] {
             std::filesystem::copy_file("other.wav", "sound.wav",
                                        std::filesystem::copy_options::overwrite_existing);
         },
         false},
        {"cut short", [] { std::filesystem::resize_file("sound.wav", 20000); }, false},
        {"renamed over",
         [] {
             std::filesystem::copy_file("other.wav", "new.wav");
             std::filesystem::rename("new.wav", "sound.wav");
         },
         true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        WriteTone("sound.wav", 16000, 1, format, 5.0, 440, 0.5);
        media::SoundReader reader;
        ASSERT_TRUE(reader.Open("sound.wav", kRate, kChannels).ok());
        std::vector<float> block;
        ASSERT_TRUE(reader.Read(&block).ok());
        long long frames = static_cast<long long>(block.size() / kChannels);
        change.change();
        parlaro::Result read;
        while ((read = reader.Read(&block)).ok() && !block.empty()) {
            frames += static_cast<long long>(block.size() / kChannels);
        }
        if (change.read_whole) {
            EXPECT_TRUE(read.ok()) << read.error;
            EXPECT_EQ(frames, 5LL * kRate);
        } else {
            EXPECT_EQ(read.failure, parlaro::Failure::BadFile);
            EXPECT_EQ(read.error, "The sound file \"sound.wav\" was changed while it was played.");
            EXPECT_LT(frames, 5LL * kRate);
        }
    }
}

}  // namespace
