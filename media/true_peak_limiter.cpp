// The true-peak limiter: a 4x oversampling peak detector, a look-ahead long
// enough for the gain to fall smoothly before each peak, and a release that
// brings the gain back without pumping.
#include "internal/true_peak_limiter.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// Peaks are looked for at three points between every two samples, as a
// true-peak meter does at 48 kHz (ITU-R BS.1770: 4x oversampling).
constexpr int kOversampling = 4;
// Samples taken on each side of an interpolated point. Each point is known
// only this many frames after it, which the look-ahead adds to its delay.
constexpr int kSideTaps = 8;
constexpr int kTaps = 2 * kSideTaps;
// The gain falls over 5 ms before a peak: short enough to catch a plosive,
// long enough that the fall itself is not heard as a click.
constexpr double kAttackSeconds = 0.005;
// The gain recovers with a time constant of 80 ms: slower pumps speech
// quieter, faster distorts its low notes.
constexpr double kReleaseSeconds = 0.08;

// Interpolation taps for the point `fraction` of the way from one sample to
// the next: a sinc shaped by a Blackman window, scaled to a gain of one.
struct Interpolator {
    float taps[kOversampling - 1][kTaps];

    Interpolator() {
        for (int phase = 1; phase < kOversampling; ++phase) {
            const double fraction = static_cast<double>(phase) / kOversampling;
            double sum = 0;
            double raw[kTaps];
            for (int i = 0; i < kTaps; ++i) {
                // Tap i weighs the sample (i - kSideTaps + 1) frames from the point's left sample.
                const double t = fraction - (i - kSideTaps + 1);
                const double sinc = std::sin(M_PI * t) / (M_PI * t);
                const double w = t / kSideTaps;
                const double window =
                    0.42 + 0.5 * std::cos(M_PI * w) + 0.08 * std::cos(2 * M_PI * w);
                raw[i] = sinc * window;
                sum += raw[i];
            }
            for (int i = 0; i < kTaps; ++i) taps[phase - 1][i] = static_cast<float>(raw[i] / sum);
        }
    }
};

const Interpolator& Taps() {
    static const Interpolator interpolator;
    return interpolator;
}

}  // namespace

TruePeakLimiter::TruePeakLimiter(int rate, int channels, double ceiling_dbtp)
    : channels_(std::max(1, channels)),
      ceiling_(std::pow(10.0, ceiling_dbtp / 20.0)),
      attack_frames_(std::max(1, static_cast<int>(std::lround(kAttackSeconds * rate)))),
      // The detector's own lateness, the attack, and the interpolator's
      // reach on the far side, so that every sample a point is made of is
      // already turned down when the point passes.
      delay_frames_(kSideTaps + attack_frames_ - 1 + kSideTaps),
      release_coefficient_(std::exp(-1.0 / (kReleaseSeconds * std::max(1, rate)))),
      history_(static_cast<size_t>(channels_), std::vector<float>(2 * kTaps, 0.0f)),
      needed_window_(attack_frames_ + 2 * kSideTaps),
      gain_steps_(static_cast<size_t>(attack_frames_), 1.0),
      gain_step_sum_(attack_frames_),
      delay_line_(static_cast<size_t>(delay_frames_) * channels_, 0.0f) {}

void TruePeakLimiter::Process(const float* in_frame, float* out_frame) {
    for (int c = 0; c < channels_; ++c) {
        history_[c][history_position_] = in_frame[c];
        history_[c][history_position_ + kTaps] = in_frame[c];
    }
    history_position_ = (history_position_ + 1) % kTaps;
    ++frames_in_;

    const double peak = PeakBetweenSamples();
    const double gain = Gain(peak > ceiling_ ? ceiling_ / peak : 1.0);

    float* delayed = &delay_line_[static_cast<size_t>(delay_position_) * channels_];
    for (int c = 0; c < channels_; ++c) {
        out_frame[c] = static_cast<float>(delayed[c] * gain);
        delayed[c] = in_frame[c];
    }
    delay_position_ = (delay_position_ + 1) % delay_frames_;
}

// The largest magnitude at the sample kSideTaps frames back and at the
// points between it and the next one, over all channels.
double TruePeakLimiter::PeakBetweenSamples() {
    const Interpolator& interpolator = Taps();
    double peak = 0;
    for (int c = 0; c < channels_; ++c) {
        // The last kTaps samples, oldest first.
        const float* recent = &history_[c][history_position_];
        peak = std::max(peak, static_cast<double>(std::fabs(recent[kSideTaps - 1])));
        for (const auto& taps : interpolator.taps) {
            float value = 0;
            for (int i = 0; i < kTaps; ++i) value += taps[i] * recent[i];
            peak = std::max(peak, static_cast<double>(std::fabs(value)));
        }
    }
    return peak;
}

// `needed` is the gain the detected point asks for. The gain applied is the
// smallest asked for anywhere near, released slowly, then averaged over the
// attack: it is never above what any point within the interpolator's reach
// of the frame going out asked for, and it changes a little every frame.
double TruePeakLimiter::Gain(double needed) {
    const long long point = frames_in_ - 1 - kSideTaps;
    while (!needed_ahead_.empty() && needed_ahead_.back().second >= needed) {
        needed_ahead_.pop_back();
    }
    needed_ahead_.emplace_back(point, needed);
    while (needed_ahead_.front().first <= point - needed_window_) needed_ahead_.pop_front();
    const double smallest = needed_ahead_.front().second;

    released_gain_ = std::min(smallest, 1.0 - (1.0 - released_gain_) * release_coefficient_);
    gain_step_sum_ += released_gain_ - gain_steps_[gain_step_position_];
    gain_steps_[gain_step_position_] = released_gain_;
    gain_step_position_ = (gain_step_position_ + 1) % attack_frames_;
    return gain_step_sum_ / attack_frames_;
}

}  // namespace media
