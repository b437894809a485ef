// When captured frames were heard, from their pieces' arrivals.
#include "internal/arrival_times.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace media {

namespace {

// How far back arrivals are remembered: a moment asked about (the start or
// the stop of a recording) is never older than a command just given, and a
// server that begins to deliver later than before is believed within this.
constexpr auto kArrivalMemory = std::chrono::seconds(1);

}  // namespace

void ArrivalTimes::Arrived(Clock::time_point at, long long first, long long end) {
    arrivals_.push_back({at, first, end});
    while (arrivals_.size() > 1 && at - arrivals_.front().at > kArrivalMemory) {
        arrivals_.pop_front();
    }
}

long long ArrivalTimes::FrameAt(Clock::time_point moment, long long frames) const {
    if (arrivals_.empty()) return frames;
    double heard = std::numeric_limits<double>::lowest();  // frames heard by `moment`
    for (const Arrival& arrival : arrivals_) {
        if (arrival.first == 0 && arrivals_.size() > 1) continue;
        const double since = std::chrono::duration<double>(moment - arrival.at).count();
        heard = std::max(heard, static_cast<double>(arrival.end) + since * rate_);
    }
    return std::max(0LL, static_cast<long long>(std::floor(heard)));
}

}  // namespace media
