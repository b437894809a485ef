// Shapes the message on its way out, in the output's format: a high-pass
// against DC and rumble, the levelling gain, short fades at both ends and a
// true-peak limiter. The file itself is never changed.
#pragma once

#include "internal/true_peak_limiter.h"

#include <vector>

namespace media {

// Nothing that leaves the shaper has a true peak above this.
constexpr double kMessageCeilingDbtp = -1.0;

// One message, start to end, on one thread (the player's feeding thread):
// Push allocates as `out` grows, so keep it off the audio callback.
class MessageShaper {
public:
    MessageShaper(int rate, int channels, double gain_db);
    // Takes the next interleaved block; appends to `out` what is ready (less
    // than was pushed at first: the limiter's look-ahead).
    void Push(const std::vector<float>& in, std::vector<float>* out);
    // The message has ended: appends the rest, faded out. `out` has then
    // been given exactly as many frames as were pushed.
    void Finish(std::vector<float>* out);

private:
    struct HighPass {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    float Prepare(int channel, float sample);
    void Limit(const float* frame, std::vector<float>* out);

    int channels_;
    double gain_;
    int fade_frames_;
    // Second-order Butterworth high-pass, one state per channel.
    double b0_, b1_, b2_, a1_, a2_;
    std::vector<HighPass> high_pass_;
    TruePeakLimiter limiter_;
    long long frames_pushed_ = 0;
    long long frames_limited_ = 0;
    long long frames_out_ = 0;
    std::vector<float> frame_;
};

}  // namespace media
