// What the test desktop's microphone hears, as a second listener hears it:
// its samples, and when each of them arrived. A moment in a recording's
// source can then be told as the time the microphone had it. For the tests
// and the benchmarks alike (no test framework here).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace process_support {

class FeedWatch {
public:
    using Clock = std::chrono::steady_clock;

    // Returns once audio is arriving, mono float at `rate`. It records the
    // monitor of the sink that feeds the microphone, at the latency the test
    // desktop keeps that monitor at, so that it changes nothing of how the
    // microphone delivers.
    explicit FeedWatch(int rate);
    ~FeedWatch();
    FeedWatch(const FeedWatch&) = delete;
    FeedWatch& operator=(const FeedWatch&) = delete;

    bool running() const { return pid_ > 0; }
    std::vector<float> Samples();
    // When the watch's frame `frame` arrived (the clock's epoch if it has
    // not arrived yet).
    Clock::time_point ArrivalOf(long frame);

private:
    struct Arrival {
        Clock::time_point at;
        long end;  // frames that had arrived with it
    };
    long Frames();
    void Read();

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Arrival> arrivals_;
};

}  // namespace process_support
