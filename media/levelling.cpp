// Measures an announcement's parts and decides the message's gain.
#include "internal/levelling.h"

#include "internal/loudness.h"
#include "internal/posix_calls.h"

namespace media {

namespace {

constexpr int kMeasuringNice = 10;

int OpenToRead(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Measures the file open as `descriptor`; nothing to measure without one.
Measurement MeasureOpened(int descriptor, bool look_for_clipping, const std::atomic<bool>* cancel) {
    if (descriptor < 0) return Measurement{};
    return MeasureFile("/proc/self/fd/" + std::to_string(descriptor), look_for_clipping, cancel);
}

}  // namespace

Levelling::Levelling(std::string first_chime, std::string message, std::string second_chime)
    : first_chime_(OpenToRead(first_chime)),
      message_(OpenToRead(message)),
      second_chime_(OpenToRead(second_chime)) {}

Levelling::~Levelling() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
    for (const int descriptor : {first_chime_, message_, second_chime_}) {
        if (descriptor >= 0) close(descriptor);
    }
}

void Levelling::Start() {
    if (!thread_.joinable()) thread_ = std::thread(&Levelling::Measure, this);
}

void Levelling::Measure() {
    // Background work: the sound server and the thread that feeds it come
    // first on a busy machine (a thread's own nice value, on Linux).
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kMeasuringNice);
    // The chimes first: they are short, and the message's gain needs both.
    const Measurement first = MeasureOpened(first_chime_, false, &cancel_);
    const Measurement second = MeasureOpened(second_chime_, false, &cancel_);
    const Measurement message = MeasureOpened(message_, true, &cancel_);
    const double gain = LevellingGainDb(message.lufs, TargetLoudness(first.lufs, second.lufs));
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = !cancel_;
    gain_db_ = done_ ? gain : 0;
    clipped_ = done_ && message.clipped;
    measured_.notify_all();
}

double Levelling::GainDb(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (measured_.wait_until(lock, deadline, [this] { return done_; })) return gain_db_;
    // Too late to be of use: the message goes out as recorded, and the
    // measurement stops rather than read a long message to its end.
    cancel_ = true;
    return 0;
}

bool Levelling::Clipped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clipped_;
}

}  // namespace media
