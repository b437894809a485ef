// What the test desktop's microphone hears, and when.
#include "feed_watch.h"

#include "process.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace process_support {

// pacat delivers raw mono floats through a pipe, and a thread of this object reads them until the
// pipe ends.
FeedWatch::FeedWatch(int rate) {
    pid_ = StartReading(
        {"pacat", "--record", "--device=micfeed.monitor", "--raw", "--format=float32le",
         "--rate=" + std::to_string(rate), "--channels=1", "--latency-msec=10"},
        &fd_);
    // With no process there is no thread to join either; the destructor returns early on the same
    // test.
    if (pid_ < 0) return;
    reader_ = std::thread([this] { Read(); });
    // Waits at most 500 turns of 10 ms, so 5 s. After that it returns even with no frames, and
    // running() still tells only that pacat was started.
    for (int i = 0; i < 500 && Frames() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FeedWatch::~FeedWatch() {
    if (pid_ < 0) return;
    // The order matters: once pacat has ended, read() meets the end of the pipe and Read()
    // returns, so the join can finish. The descriptor is closed last because the thread reads from
    // it until then.
    Finish(pid_, SIGTERM);
    reader_.join();
    close(fd_);
}

std::vector<float> FeedWatch::Samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

FeedWatch::Clock::time_point FeedWatch::ArrivalOf(long frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Arrival& arrival : arrivals_) {
        // Ends only grow, so the first one past `frame` is its block: with ends 400 and 1000,
        // frame 399 belongs to the first and frame 400 to the second.
        if (arrival.end > frame) return arrival.at;
    }
    return {};
}

long FeedWatch::Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<long>(samples_.size());
}

void FeedWatch::Read() {
    std::vector<char> bytes;
    char block[4096];
    for (;;) {
        const ssize_t got = read(fd_, block, sizeof block);
        if (got <= 0) return;
        // Taken before the lock, so that waiting for a reader of the samples does not make the
        // arrival look later.
        const auto now = Clock::now();
        bytes.insert(bytes.end(), block, block + got);
        const size_t whole = bytes.size() / sizeof(float);
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t before = samples_.size();
        samples_.resize(before + whole);
        std::memcpy(samples_.data() + before, bytes.data(), whole * sizeof(float));
        // A read may stop in the middle of a float: of 4094 bytes, 1023 floats are stored and the
        // last 2 bytes stay for the next block.
        bytes.erase(bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)));
        arrivals_.push_back({now, static_cast<long>(samples_.size())});
    }
}

}  // namespace process_support
