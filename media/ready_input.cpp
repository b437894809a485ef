// The default input kept captured between recordings.
#include "internal/ready_input.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace media {

namespace {

// What is held of the input while nobody records: the recorder starts a
// little before the command, and a piece heard then may come up to a large
// piece later; this is several times both.
constexpr auto kHeldMoments = std::chrono::milliseconds(500);

bool SameLayout(const SampleLayout& a, const SampleLayout& b) {
    return a.rate == b.rate && a.channels == b.channels && a.bits == b.bits;
}

// Shared by the program, the recorders and the thread that opens; all under
// `mutex`.
struct Keeping {
    std::mutex mutex;
    bool wanted = false;   // KeepInputReady was called
    bool opening = false;  // a thread is opening one
    std::unique_ptr<InputStream> input;
};

// Never destroyed: an opening still running when the program ends must not
// find it gone.
Keeping& keeping = *new Keeping;

void Hold(std::unique_ptr<InputStream> input) {
    input->SendInLargePieces();
    input->KeepOnlyLatest(kHeldMoments);
    keeping.input = std::move(input);
}

// Opens one on a thread of its own: a server that does not answer keeps it
// waiting for seconds. Called with `keeping.mutex` held.
void OpenSoon() {
    if (!keeping.wanted || keeping.opening || keeping.input) return;
    keeping.opening = true;
    std::thread([] {
        // A failure is told by the recording that finds no input kept ready
        // and opens its own.
        ResultWith<std::unique_ptr<InputStream>> opened = InputStream::Open(SampleLayout{});
        std::lock_guard<std::mutex> lock(keeping.mutex);
        keeping.opening = false;
        if (opened.ok() && !keeping.input) Hold(std::move(opened.value));
    }).detach();
}

}  // namespace

void KeepInputReady() {
    std::lock_guard<std::mutex> lock(keeping.mutex);
    keeping.wanted = true;
    OpenSoon();
}

std::unique_ptr<InputStream> TakeReadyInput(const SampleLayout& layout) {
    std::lock_guard<std::mutex> lock(keeping.mutex);
    if (!keeping.input || !SameLayout(layout, SampleLayout{})) return nullptr;
    std::unique_ptr<InputStream> input = std::move(keeping.input);
    if (input->LostFrom() >= 0) return nullptr;  // closed here; the recording opens its own
    input->KeepOnlyLatest(std::chrono::seconds(0));
    return input;
}

void ReturnInput(std::unique_ptr<InputStream> input, const SampleLayout& layout) {
    std::lock_guard<std::mutex> lock(keeping.mutex);
    if (input && keeping.wanted && !keeping.input && input->LostFrom() < 0 &&
        SameLayout(layout, SampleLayout{})) {
        Hold(std::move(input));
        return;
    }
    input.reset();
    OpenSoon();
}

}  // namespace media
