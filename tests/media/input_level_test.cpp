// input_level_test.cpp: the microphone's level as the window's meter reads
// it: each 100 ms block's loudest sample, in turn, and full scale told once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "internal/input_level.h"
#include "media/input_level.h"

namespace {

constexpr int kRate = 16000;
constexpr int kBlockFrames = kRate / 10;
constexpr int kBlockMs = 100;

// A piece of 16-bit mono whose 100 ms blocks peak at `peaks`.
std::vector<std::int16_t> Piece(const std::vector<std::int16_t>& peaks) {
    std::vector<std::int16_t> samples;
    for (std::int16_t peak : peaks) {
        std::vector<std::int16_t> block(kBlockFrames, 0);
        // One loud sample, of either sign, in the block's first half and a
        // softer one in its second: the block's middle still shows the loud.
        block[kBlockFrames / 4] = peak;
        block[kBlockFrames * 3 / 4] = static_cast<std::int16_t>(-peak / 2);
        samples.insert(samples.end(), block.begin(), block.end());
    }
    return samples;
}

void Measure(const std::vector<std::int16_t>& samples) {
    media::MeasureInputPiece(samples.data(), samples.size() * 2, 16, 1, kRate);
}

TEST(InputLevelTest, GivesEachBlockOfAPieceInItsOwnHundredMilliseconds) {
    Measure(Piece({16384, -8192, 4096, 2048}));
    const auto came = std::chrono::steady_clock::now();
    const double expected[] = {0.5, 0.25, 0.125, 0.0625};
    for (int block = 0; block < 4; ++block) {
        std::this_thread::sleep_until(came +
                                      std::chrono::milliseconds(kBlockMs * block + kBlockMs / 2));
        const double peak = media::ReadInputLevel().peak;
        // A busy machine may wake this late, into the next block: judged
        // only when the read surely fell in this one.
        if (std::chrono::steady_clock::now() - came >=
            std::chrono::milliseconds(kBlockMs * block + kBlockMs)) {
            continue;
        }
        EXPECT_DOUBLE_EQ(peak, expected[block]) << "block " << block;
    }
    // A piece is paced out over its own length: then nothing more is heard.
    std::this_thread::sleep_until(came + std::chrono::milliseconds(4 * kBlockMs + 10));
    EXPECT_EQ(media::ReadInputLevel().peak, 0);
}

TEST(InputLevelTest, TellsAFullScaleSampleOnceAndNothingBelowIt) {
    static_cast<void>(media::ReadInputLevel());
    Measure(Piece({32766, 100, 100, 100}));
    EXPECT_FALSE(media::ReadInputLevel().clipped);
    Measure(Piece({100, -32768, 100, 100}));
    EXPECT_TRUE(media::ReadInputLevel().clipped);
    EXPECT_FALSE(media::ReadInputLevel().clipped);

    const std::vector<std::int32_t> wide(kBlockFrames * 4, 2147483647);
    media::MeasureInputPiece(wide.data(), wide.size() * 4, 32, 1, kRate);
    const media::InputLevel level = media::ReadInputLevel();
    EXPECT_TRUE(level.clipped);
    EXPECT_NEAR(level.peak, 1.0, 1e-6);
}

}  // namespace
