// When each frame of a capture was heard, told by when its pieces arrived:
// for the input streams of every back-end (internal/input_stream.h).
// Frames are heard one after another at the stream's rate, and a piece that
// arrives at A had its last frame heard by A: each recent piece gives a
// lower bound, the one that came soonest after its audio the best. One that
// came late, or before others in a burst, says less. A stream's first piece
// says nothing: it can come well ahead of the pace of all that follow (see
// docs/architecture.md).
#pragma once

#include <chrono>
#include <deque>

namespace media {

// Not thread-safe: its stream's lock guards it.
class ArrivalTimes {
public:
    using Clock = std::chrono::steady_clock;

    explicit ArrivalTimes(int rate = 0) : rate_(rate) {}

    // Frames [first, end) of the stream arrived `at`.
    void Arrived(Clock::time_point at, long long first, long long end);
    bool empty() const { return arrivals_.empty(); }
    // The first frame heard at `moment` or later; `frames`, all that have
    // arrived, while nothing has.
    long long FrameAt(Clock::time_point moment, long long frames) const;

private:
    struct Arrival {
        Clock::time_point at;
        long long first;  // frame numbers of the piece
        long long end;
    };
    int rate_;
    std::deque<Arrival> arrivals_;  // the recent ones, oldest first
};

}  // namespace media
