// The microphone's level: measured by the capture thread, read by the window.
#include "media/input_level.h"

#include "internal/input_level.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;
// As long as the meter waits between its looks, so that it sees every block.
constexpr auto kBlock = std::chrono::milliseconds(100);
// Pieces are 200 ms while recording; room for longer ones from a busy server.
constexpr int kMostBlocks = 16;

// The latest piece's block peaks, and when it came. The capture thread
// writes, any thread reads; a read racing a write shows a mix of two
// neighbouring pieces, which a meter may.
std::array<std::atomic<float>, kMostBlocks> blockPeaks{};
std::atomic<int> blockCount{0};
std::atomic<Clock::rep> pieceCame{0};
std::atomic<bool> clippedSinceRead{false};

template <typename Sample>
void Measure(const Sample* samples, size_t count, size_t perBlock, double fullScale) {
    int block = 0;
    for (size_t start = 0; start < count && block < kMostBlocks; start += perBlock, ++block) {
        const size_t end = std::min(count, start + perBlock);
        long long loudest = 0;
        for (size_t i = start; i < end; ++i) {
            loudest = std::max(loudest, std::llabs(static_cast<long long>(samples[i])));
        }
        if (loudest >= static_cast<long long>(fullScale) - 1) clippedSinceRead = true;
        blockPeaks[block].store(static_cast<float>(loudest / fullScale), std::memory_order_relaxed);
    }
    blockCount.store(block, std::memory_order_relaxed);
    pieceCame.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
}

}  // namespace

void MeasureInputPiece(const void* samples, size_t bytes, int sample_bits, int channels, int rate) {
    const size_t perBlock =
        std::max<size_t>(1, static_cast<size_t>(rate) * channels * kBlock.count() / 1000);
    if (sample_bits == 16) {
        Measure(static_cast<const std::int16_t*>(samples), bytes / 2, perBlock, 32768.0);
    } else if (sample_bits == 32) {
        Measure(static_cast<const std::int32_t*>(samples), bytes / 4, perBlock, 2147483648.0);
    }
}

InputLevel ReadInputLevel() {
    InputLevel level;
    const Clock::time_point came{Clock::duration{pieceCame.load(std::memory_order_acquire)}};
    const int blocks = blockCount.load(std::memory_order_relaxed);
    const auto since = Clock::now() - came;
    // A piece is paced out over its own length; after that the microphone
    // has gone quiet or is no longer captured.
    const long long block = since / kBlock;
    if (blocks > 0 && block < blocks) {
        level.peak = blockPeaks[static_cast<size_t>(block)].load(std::memory_order_relaxed);
    }
    level.clipped = clippedSinceRead.exchange(false);
    return level;
}

}  // namespace media
