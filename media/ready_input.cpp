// The default input readied ahead of a recording, and let go again.
#include "internal/ready_input.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;

// What is held of the input until a recording takes it: the recorder starts
// a little before its command, and a piece heard then may come up to a large
// piece later; this is several times both.
constexpr auto kHeldMoments = std::chrono::milliseconds(500);
// The longest a recording waits for an input still being opened. The open
// has bounds of its own, shorter than this; it is the last guard.
constexpr auto kOpeningBound = std::chrono::seconds(10);

bool SameLayout(const SampleLayout& a, const SampleLayout& b) {
    return a.rate == b.rate && a.channels == b.channels && a.bits == b.bits;
}

// Shared by the callers, the recorders and the keeper thread; all under
// `mutex`.
struct Keeping {
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point until;  // when the input goes, unless taken first
    bool keeper = false;      // a keeper thread runs
    bool opening = false;     // the keeper is opening one
    std::unique_ptr<InputStream> input;
};

// Never destroyed: a keeper still running when the program ends must not
// find it gone.
Keeping& keeping = *new Keeping;

// Opens the input, holds it until `until` (which callers may move) and closes
// it then, unless a recording took it. It opens at most once: a failure is
// the recording's to tell, and a taken input is the recording's to close.
// Started with `opening` already set, so that a recording that starts at
// once waits for this input rather than opening a second one.
void Keep() {
    // A server that does not answer keeps this waiting for seconds.
    parlaro::ResultWith<std::unique_ptr<InputStream>> opened = InputStream::Open(SampleLayout{});
    std::unique_lock<std::mutex> lock(keeping.mutex);
    keeping.opening = false;
    if (opened.ok()) {
        opened.value->SendInLargePieces();
        opened.value->KeepOnlyLatest(kHeldMoments);
        keeping.input = std::move(opened.value);
    }
    keeping.changed.notify_all();
    while (keeping.input && Clock::now() < keeping.until) {
        keeping.changed.wait_until(lock, keeping.until);
    }
    std::unique_ptr<InputStream> unused = std::move(keeping.input);
    keeping.keeper = false;
    lock.unlock();
    // Closed with nothing held: closing never waits for the server anyway.
    unused.reset();
}

}  // namespace

void ReadyInputFor(std::chrono::milliseconds hold) {
    std::lock_guard<std::mutex> lock(keeping.mutex);
    keeping.until = Clock::now() + hold;
    keeping.changed.notify_all();
    if (keeping.keeper) return;
    keeping.keeper = true;
    keeping.opening = true;
    std::thread(Keep).detach();
}

void LetReadyInputGoWithin(std::chrono::milliseconds hold) {
    std::lock_guard<std::mutex> lock(keeping.mutex);
    keeping.until = std::min(keeping.until, Clock::now() + hold);
    keeping.changed.notify_all();
}

std::unique_ptr<InputStream> TakeReadyInput(const SampleLayout& layout) {
    std::unique_lock<std::mutex> lock(keeping.mutex);
    keeping.changed.wait_for(lock, kOpeningBound, [] { return !keeping.opening; });
    if (!keeping.input || !SameLayout(layout, SampleLayout{})) return nullptr;
    std::unique_ptr<InputStream> input = std::move(keeping.input);
    keeping.changed.notify_all();  // the keeper is done
    lock.unlock();
    if (input->LostFrom()) return nullptr;  // closed here; the recording opens its own
    input->KeepOnlyLatest(std::chrono::seconds(0));
    return input;
}

}  // namespace media
