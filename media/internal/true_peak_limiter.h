// A look-ahead limiter that keeps a sound's true peak (the peaks between its
// samples included) under a ceiling. It only ever lowers the gain, and
// lowers it smoothly before a peak arrives, so it adds no click of its own.
#pragma once

#include <deque>
#include <utility>
#include <vector>

namespace media {

// One sound, on one thread.
class TruePeakLimiter {
public:
    TruePeakLimiter(int rate, int channels, double ceiling_dbtp);
    // How many frames a sound is late coming out: the look-ahead.
    int delay_frames() const { return delay_frames_; }
    // Takes one interleaved frame and gives the one taken delay_frames()
    // earlier (silence at first), with the limiter's gain applied.
    void Process(const float* in_frame, float* out_frame);

private:
    double PeakBetweenSamples();
    double Gain(double needed);

    int channels_;
    double ceiling_;
    int attack_frames_;
    int delay_frames_;
    double release_coefficient_;

    // The last few samples of each channel, kept twice over so that the
    // interpolator reads them as one straight run.
    std::vector<std::vector<float>> history_;
    int history_position_ = 0;

    long long frames_in_ = 0;
    // The smallest gains that the coming peaks need, by frame number.
    std::deque<std::pair<long long, double>> needed_ahead_;
    int needed_window_;
    double released_gain_ = 1.0;
    // The gain is the mean of the last attack_frames_ released gains.
    std::vector<double> gain_steps_;
    double gain_step_sum_;
    int gain_step_position_ = 0;

    std::vector<float> delay_line_;
    int delay_position_ = 0;
};

}  // namespace media
