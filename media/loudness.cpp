// EBU R128 integrated loudness of a sound file (libebur128), the target the
// chimes set and the gain that brings the message to it.
#include "internal/loudness.h"

#include "internal/sound_file.h"

#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace media {

namespace {

// A sample this close to full scale was held there by the converter: three
// of them in a row in one channel cannot come from a sound that fitted.
constexpr float kFullScale = 0.999f;
constexpr int kClippedRun = 3;

struct DestroyMeter {
    void operator()(ebur128_state* meter) const { ebur128_destroy(&meter); }
};

// Counts full-scale samples in a row, channel by channel, across blocks.
class ClippingFinder {
public:
    explicit ClippingFinder(int channels) : runs_(static_cast<size_t>(channels), 0) {}
    void Look(const float* samples, size_t frames) {
        const size_t channels = runs_.size();
        for (size_t i = 0; i < frames * channels; ++i) {
            int& run = runs_[i % channels];
            run = std::fabs(samples[i]) >= kFullScale ? run + 1 : 0;
            if (run >= kClippedRun) found_ = true;
        }
    }
    bool found() const { return found_; }

private:
    std::vector<int> runs_;
    bool found_ = false;
};

bool Cancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

double FromDb(double db) {
    return std::pow(10.0, db / 10.0);
}

}  // namespace

Measurement MeasureFile(const std::string& path, bool look_for_clipping,
                        const std::atomic<bool>* cancel) {
    // A file that cannot be played cannot be measured either: no loudness.
    SF_INFO info{};
    const parlaro::ResultWith<OpenedSound> opened = OpenSound(path, &info);
    if (!opened.ok()) return {};
    const OpenedSound& sound = opened.value;
    if (info.samplerate < kMinSoundRate || info.samplerate > kMaxSoundRate || info.channels < 1 ||
        info.channels > kMaxSoundChannels) {
        return {};
    }
    // The histogram keeps the meter's memory flat however long the sound; it
    // rounds each block's loudness to 0.1 LU, far finer than the levelling.
    std::unique_ptr<ebur128_state, DestroyMeter> meter(ebur128_init(
        static_cast<unsigned>(info.channels), static_cast<unsigned long>(info.samplerate),
        EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM));
    if (!meter) return {};
    // A mono file plays from both sides of a stereo output: counted twice,
    // as R128 counts a mono sound on two loudspeakers, a mono message and a
    // stereo chime compare as they will be heard.
    if (info.channels == 1) ebur128_set_channel(meter.get(), 0, EBUR128_DUAL_MONO);

    ClippingFinder clipping(info.channels);
    const sf_count_t block_frames = std::max(1, info.samplerate / 8);
    std::vector<float> block(static_cast<size_t>(block_frames) * info.channels);
    for (;;) {
        if (Cancelled(cancel)) return {};
        const sf_count_t frames = sf_readf_float(sound.get(), block.data(), block_frames);
        if (frames <= 0) break;
        if (ebur128_add_frames_float(meter.get(), block.data(), static_cast<size_t>(frames)) !=
            EBUR128_SUCCESS) {
            return {};
        }
        if (look_for_clipping) clipping.Look(block.data(), static_cast<size_t>(frames));
    }
    Measurement measured;
    measured.clipped = clipping.found();
    double lufs = 0;
    // Silence, a sound under the absolute gate or shorter than one gating
    // block measures -infinity; samples that are not numbers give NaN.
    if (ebur128_loudness_global(meter.get(), &lufs) == EBUR128_SUCCESS && std::isfinite(lufs)) {
        measured.lufs = lufs;
    }
    return measured;
}

// The two chimes combine as the power mean of those that could be measured:
// the loudness of the two played one after the other, so a louder chime
// weighs more, as it does for the listener, and one chime that cannot be
// measured leaves the other to set the level alone.
//
// The bounds: above -14 LUFS the limiter squashes speech and it still misses
// the target; under -30 LUFS a message is too quiet for a room with people
// in it, and a chime that quiet is a mistake (a near-silent or wrongly made
// file), not a level to match. The measurements behind them are in
// docs/architecture.md.
std::optional<double> TargetLoudness(std::optional<double> first_chime,
                                     std::optional<double> second_chime) {
    double power = 0;
    int measured = 0;
    for (const std::optional<double>& chime : {first_chime, second_chime}) {
        if (chime && std::isfinite(*chime)) {
            power += FromDb(*chime);
            ++measured;
        }
    }
    if (measured == 0) return std::nullopt;
    const double mean = 10.0 * std::log10(power / measured);
    return std::clamp(mean, kQuietestTargetLufs, kLoudestTargetLufs);
}

// Up to +40 dB: a quiet voice (-45 LUFS, a microphone turned well down)
// reaches the loudest target with 9 dB to spare; more than that would
// mostly raise the room's noise. Down there is no limit: a message can only
// get quieter.
double LevellingGainDb(std::optional<double> message, std::optional<double> target) {
    if (!message || !target || !std::isfinite(*message) || !std::isfinite(*target)) return 0.0;
    return std::min(*target - *message, kMostGainUpDb);
}

}  // namespace media
