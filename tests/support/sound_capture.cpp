// A sound server's monitor recorded through pacat and read as it arrives.
#include "sound_capture.h"

#include "process.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

namespace test_support {

// The program is run through env, so that PULSE_SERVER is set for pacat alone and the environment
// of this process stays as it is. With no address, pacat inherits whatever is set here.
SoundCapture::SoundCapture(const CaptureOptions& options) : options_(options) {
    std::vector<std::string> argv = {"env"};
    if (!options.server_address.empty()) argv.push_back("PULSE_SERVER=" + options.server_address);
    for (const std::string& arg :
         {std::string("pacat"), std::string("--record"), "--device=" + options.device,
          std::string("--raw"), std::string("--format=float32le"),
          "--rate=" + std::to_string(options.rate), std::string("--channels=1"),
          "--latency-msec=" + std::to_string(options.latency_ms)}) {
        argv.push_back(arg);
    }
    pid_ = process_support::StartReading(argv, &fd_);
    if (pid_ < 0) return;
    reader_ = std::thread([this] { ReadUntilEnd(); });
    if (!options.restart_sink.empty()) {
        // The sink picks the capture's latency up only once the capture runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Its result is not looked at: running() tells only whether pacat was started, not whether
        // the sink was restarted.
        RestartSink(options.server_address, options.restart_sink);
    }
}

SoundCapture::~SoundCapture() {
    Stop();
}

std::vector<float> SoundCapture::Stop() {
    // May be called again: the destructor calls it after a test already has, and then it only
    // copies the samples.
    if (pid_ > 0) {
        process_support::Finish(pid_, SIGTERM);
        // The process has been waited for, so its id may be reused; clearing it keeps a later call
        // from signalling another program.
        pid_ = -1;
        // Joined after pacat has ended, which ends the pipe and so the thread's loop, and before
        // the descriptor that loop reads is closed. After the join no more samples are added, so
        // the copy returned below is complete.
        reader_.join();
        close(fd_);
        fd_ = -1;
    }
    return Samples();
}

bool SoundCapture::WaitForSamples(size_t count, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    // Looks every 5 ms and does not notice pacat ending: if it ends early, the whole `limit` goes
    // by.
    while (SamplesSoFar() < count && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Counts afresh, so that samples which came during the last sleep are not missed.
    return SamplesSoFar() >= count;
}

size_t SoundCapture::SamplesSoFar() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
}

std::vector<float> SoundCapture::Samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

// The caller must hold mutex_, and keep it while using the result: the pointer leads into reads_,
// which the reader thread may move in memory when it adds a read.
const SoundCapture::Read* SoundCapture::ReadOf(size_t sample) const {
    for (const Read& read : reads_) {
        // `end` is one past the read's last sample: after reads ending at 256 and 512, sample 255
        // is in the first and 256 in the second.
        if (read.end > sample) return &read;
    }
    return nullptr;
}

SoundCapture::Clock::time_point SoundCapture::ReadAt(size_t sample) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Read* read = ReadOf(sample);
    return read != nullptr ? read->at : Clock::time_point{};
}

SoundCapture::Clock::time_point SoundCapture::HeardAt(size_t sample) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Read* read = ReadOf(sample);
    if (read == nullptr) return {};
    // The read's last sample gets the moment of the read itself, and earlier ones are set back by
    // their distance from it. In a read ending at 256 at 48000 Hz, sample 15 has 240 samples after
    // it and was heard 5 ms before the read.
    const double later = static_cast<double>(read->end - 1 - sample) / options_.rate;
    return read->at -
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(later));
}

long SoundCapture::FirstLoud(size_t from, float threshold) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The index counts from the start of the capture, not from `from`. A `from` beyond what has
    // arrived gives -1.
    for (size_t i = from; i < samples_.size(); ++i) {
        if (std::fabs(samples_[i]) > threshold) return static_cast<long>(i);
    }
    return -1;
}

void SoundCapture::ReadUntilEnd() {
    // Small reads, so that each read's moment is close to its samples'.
    char block[1024];
    // Holds the bytes not yet stored, as a read from the pipe may end inside a float.
    std::vector<char> bytes;
    for (;;) {
        const ssize_t got = read(fd_, block, sizeof block);
        if (got <= 0) return;
        // The clock is read before the lock is taken, so that a wait for the lock does not shift
        // the moment.
        const auto now = Clock::now();
        bytes.insert(bytes.end(), block, block + got);
        const size_t whole = bytes.size() / sizeof(float);
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t before = samples_.size();
        samples_.resize(before + whole);
        std::memcpy(samples_.data() + before, bytes.data(), whole * sizeof(float));
        bytes.erase(bytes.begin(),
                    bytes.begin() + static_cast<std::ptrdiff_t>(whole * sizeof(float)));
        // Added under the same lock as the samples, so whoever sees a sample also finds its read.
        // `end` is the running total, which keeps reads_ in rising order for ReadOf().
        reads_.push_back({now, samples_.size()});
    }
}

CaptureOptions SpeakerOptions(const std::string& server_address, int latency_ms) {
    CaptureOptions options;
    options.server_address = server_address;
    // A private server's speaker runs at its one reader's latency, and the
    // tests of those servers were made for 10 ms (those servers are
    // PulseAudio's, which loses no quantum).
    options.latency_ms = latency_ms > 0           ? latency_ms
                         : server_address.empty() ? kContentLatencyMs
                                                  : kPrivateServerLatencyMs;
    // Makes the SoundCapture constructor restart the sink, once it has given the capture 200 ms to
    // get going.
    if (!server_address.empty()) options.restart_sink = "speaker";
    return options;
}

CaptureOptions MicrophoneFeedOptions(int rate) {
    CaptureOptions options;
    options.device = "micfeed.monitor";
    options.rate = rate;
    return options;
}

bool RestartSink(const std::string& server_address, const std::string& sink) {
    std::vector<std::string> argv = {"env"};
    if (!server_address.empty()) argv.push_back("PULSE_SERVER=" + server_address);
    for (const std::string& arg :
         {std::string(SOUND_SERVER_SCRIPT), std::string("restart-sinks"), sink}) {
        argv.push_back(arg);
    }
    // Blocks until the script has ended. A script that could not be run or was ended by a signal
    // gives -1, and so false as well.
    return process_support::RunProgram(argv) == 0;
}

}  // namespace test_support
