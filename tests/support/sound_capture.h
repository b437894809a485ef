// A capture of a sound server's monitor (what a sink plays) read as it
// arrives: its samples, and when each of them came in. The one capture of the
// C++ tests and benches (no test framework here, so that the benches build
// it too).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// The capture latency for judging what was played.
constexpr int kContentLatencyMs = 30;
constexpr int kPrivateServerLatencyMs = 10;

struct CaptureOptions {
    // PULSE_SERVER of the server to record (empty: the test desktop's).
    std::string server_address;
    std::string device = "speaker.monitor";
    int rate = 48000;  // mono float at this rate
    // 30 ms, not less: on PipeWire a monitor recorded at 10 ms under load
    // now and then hands out a quantum of zeros in place of what was played
    // (5 of 55 plays of paplay with the machine busy; none of 57 at 30 ms
    // or more), which reads as a gap in the sound. Captures that time what
    // they hear ask for less and judge no gaps.
    int latency_ms = kContentLatencyMs;
    // A null sink to restart once the capture runs, so that it hands out
    // audio at the capture's latency rather than in 2 s blocks (empty: none;
    // the test desktop keeps its own sinks prompt).
    std::string restart_sink;
};

class SoundCapture {
public:
    using Clock = std::chrono::steady_clock;

    // Starts recording; `running()` tells whether it could.
    explicit SoundCapture(const CaptureOptions& options);
    ~SoundCapture();
    SoundCapture(const SoundCapture&) = delete;
    SoundCapture& operator=(const SoundCapture&) = delete;

    bool running() const { return pid_ > 0; }
    int rate() const { return options_.rate; }
    // Waits until `count` samples have arrived or `limit` went by; true if
    // they arrived.
    bool WaitForSamples(size_t count, std::chrono::milliseconds limit);
    size_t SamplesSoFar() const;
    std::vector<float> Samples() const;
    // Ends the recording; returns everything it heard.
    std::vector<float> Stop();

    // The timed mode, from the moments the samples were read: when the read
    // that brought `sample` came in (the clock's epoch if it has not come),
    Clock::time_point ReadAt(size_t sample) const;
    // and when it was heard: that moment less the samples that came after it
    // in the same read.
    Clock::time_point HeardAt(size_t sample) const;
    // The first sample from `from` on louder than `threshold`, or -1.
    long FirstLoud(size_t from, float threshold) const;

private:
    struct Read {
        Clock::time_point at;
        size_t end;  // samples that had arrived with it
    };
    void ReadUntilEnd();
    const Read* ReadOf(size_t sample) const;

    CaptureOptions options_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;  // guards samples_ and reads_, written by reader_
    std::vector<float> samples_;
    std::vector<Read> reads_;
};

// The "speaker" monitor of the test desktop's server (or of the server at
// `server_address`, whose sink is then restarted once the capture runs).
// A latency of 0 or less chooses one for judging what was played.
CaptureOptions SpeakerOptions(const std::string& server_address = "", int latency_ms = 0);
// What the test desktop's microphone hears: the monitor of the sink that
// feeds it, at the latency the desktop keeps that monitor at, so that the
// capture changes nothing of how the microphone delivers.
CaptureOptions MicrophoneFeedOptions(int rate);

// Restarts the null sink `sink` of the server at `server_address` (empty:
// the test desktop's) through scripts/sound-server.sh; true when it could.
bool RestartSink(const std::string& server_address, const std::string& sink);

}  // namespace test_support
