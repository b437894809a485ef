// The message's way out: high-pass, gain, fades, true-peak limiter.
#include "internal/message_shaper.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

// Under the ceiling by a margin: the limiter's detector and a true-peak
// meter interpolate between samples a little differently, and a gain that
// moves from frame to frame adds a little peak of its own.
constexpr double kLimiterCeilingDbtp = kMessageCeilingDbtp - 0.3;
// 70 Hz, 12 dB per octave, like a microphone's low-cut switch: DC, handling
// noise and rumble go; a man's voice (from about 85 Hz) loses under 1 dB at
// 100 Hz.
constexpr double kHighPassHz = 70.0;
// Long enough that the joins with the chimes do not click, short enough not
// to eat the first syllable.
constexpr double kFadeSeconds = 0.005;

// The raised-cosine fade's gain `frame` frames into a fade of `length`: 0 at
// frame 0, rising smoothly towards 1.
double FadeGain(long long frame, long long length) {
    if (frame >= length) return 1.0;
    return 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(frame) / static_cast<double>(length));
}

}  // namespace

MessageShaper::MessageShaper(int rate, int channels, double gain_db)
    : channels_(std::max(1, channels)),
      gain_(std::pow(10.0, gain_db / 20.0)),
      limiter_(rate, channels_, kLimiterCeilingDbtp),
      frame_(static_cast<size_t>(channels_)) {
    rate = std::max(1, rate);
    // The fade-out is made on frames still inside the limiter at the end.
    fade_frames_ =
        std::clamp(static_cast<int>(std::lround(kFadeSeconds * rate)), 1, limiter_.delay_frames());
    // Audio EQ Cookbook high-pass, Q = 1/sqrt(2).
    const double w0 = 2.0 * M_PI * std::min(kHighPassHz, 0.45 * rate) / rate;
    const double alpha = std::sin(w0) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    b0_ = (1.0 + std::cos(w0)) / 2.0 / a0;
    b1_ = -(1.0 + std::cos(w0)) / a0;
    b2_ = b0_;
    a1_ = -2.0 * std::cos(w0) / a0;
    a2_ = (1.0 - alpha) / a0;
    high_pass_.resize(static_cast<size_t>(channels_));
}

// High-pass, gain and the fade-in for one sample of the frame being pushed.
float MessageShaper::Prepare(int channel, float sample) {
    HighPass& state = high_pass_[channel];
    const double y =
        b0_ * sample + b1_ * state.x1 + b2_ * state.x2 - a1_ * state.y1 - a2_ * state.y2;
    state.x2 = state.x1;
    state.x1 = sample;
    state.y2 = state.y1;
    state.y1 = y;
    return static_cast<float>(y * gain_ * FadeGain(frames_pushed_, fade_frames_));
}

// Passes one frame through the limiter; keeps what comes out once the
// limiter's look-ahead has filled with the message.
void MessageShaper::Limit(const float* frame, std::vector<float>* out) {
    const size_t at = out->size();
    out->resize(at + channels_);
    limiter_.Process(frame, out->data() + at);
    if (++frames_limited_ <= limiter_.delay_frames()) {
        out->resize(at);
    } else {
        ++frames_out_;
    }
}

void MessageShaper::Push(const std::vector<float>& in, std::vector<float>* out) {
    const size_t frames = in.size() / channels_;
    out->reserve(out->size() + in.size());
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels_; ++c) frame_[c] = Prepare(c, in[f * channels_ + c]);
        ++frames_pushed_;
        Limit(frame_.data(), out);
    }
}

void MessageShaper::Finish(std::vector<float>* out) {
    const size_t first_new = out->size();
    std::fill(frame_.begin(), frame_.end(), 0.0f);
    while (frames_out_ < frames_pushed_) Limit(frame_.data(), out);
    // Fade out the last frames; all of them were still inside the limiter.
    const long long given = static_cast<long long>(out->size() - first_new) / channels_;
    const long long fade = std::min<long long>(fade_frames_, given);
    for (long long i = 0; i < fade; ++i) {
        const double gain = FadeGain(i, fade);  // i frames before the end
        float* frame = out->data() + out->size() - static_cast<size_t>(i + 1) * channels_;
        for (int c = 0; c < channels_; ++c) frame[c] = static_cast<float>(frame[c] * gain);
    }
}

}  // namespace media
