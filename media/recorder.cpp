// Records from the default input, captured through the sound server, into a
// RecordingFile that a writer thread fills.
#include "internal/recorder.h"

#include "internal/input_stream.h"
#include "internal/ready_input.h"
#include "internal/recording_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;

// How long a stop waits for audio still on its way from the sound server.
constexpr auto kTailBound = std::chrono::milliseconds(300);
// How often the writer moves what arrived into the file. A loss is told by
// the server's events and cut at its frame, whenever the writer comes, so
// only memory and the file's growth depend on this.
constexpr auto kWriterPeriod = std::chrono::milliseconds(250);
// The writer comes sooner when this much waits for it: never at the
// program's 32 kB a second, but at the highest rates, or from a source that
// delivers faster than real time, memory and the work left for the stop
// stay bounded.
constexpr size_t kWriterBatchBytes = 64 * 1024;
// Audio captured this soon after the open still counts for a Record that
// follows: the open, the format and the start come one right after another
// when recording starts, and the first word begins in that time.
constexpr auto kOpeningTime = std::chrono::milliseconds(250);
// With an input readied before the open, the recording begins this long before the open:
// more than how late a piece of audio can be placed in time (up to a piece
// of the source; on PipeWire a cycle of its graph, up to 2048 samples, 43 ms
// at 48 kHz), and less than a click of the mouse button before the command.
constexpr auto kBeforeTheOpen = std::chrono::milliseconds(50);

constexpr long long kNoEnd = std::numeric_limits<long long>::max();

constexpr char kNoDevice[] = "No recording device is open.";

std::string Seconds(long long frames, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(frames) / rate);
    return text;
}

}  // namespace

class Recorder::Engine {
public:
    ~Engine();

    parlaro::Result Open(const SampleLayout& layout);
    parlaro::Result SetLayout(const SampleLayout& layout);
    parlaro::Result Record();
    parlaro::Result Stop();
    parlaro::ResultWith<SavedRecording> Save(const std::string& target);
    void Close();

    const SampleLayout& layout() const { return layout_; }

private:
    parlaro::Result OpenInput();
    void CloseInput();
    void StartWriter();
    void StopWriter();
    void WriterLoop();
    void Write(long long until_frame);
    void Pause();

    SampleLayout layout_;
    // Set and reset by the calling thread while the writer is stopped.
    std::unique_ptr<InputStream> input_;
    Clock::time_point opened_at_;
    long long opened_from_ = 0;  // the first frame a Record right after the open keeps

    std::mutex file_mutex_;  // the writer and the stop write under it
    std::unique_ptr<RecordingFile> file_;
    bool recording_ = false;
    long long segment_from_ = 0;       // the stream's first frame of the running segment
    std::vector<std::uint8_t> taken_;  // Write's buffer

    std::thread writer_;
    std::mutex writer_mutex_;
    std::condition_variable writer_wake_;
    bool writer_stop_ = false;
};

Recorder::Engine::~Engine() {
    Close();
}

parlaro::Result Recorder::Engine::Open(const SampleLayout& layout) {
    layout_ = layout;
    return OpenInput();
}

// The capture runs from the open on (or from before it, when the input was
// readied) and the writer drops its audio until Record. Starting it only
// at Record would lose the first tens of milliseconds, the start of the
// first word.
parlaro::Result Recorder::Engine::OpenInput() {
    opened_at_ = Clock::now();
    input_ = TakeReadyInput(layout_);
    if (input_) {
        opened_from_ = input_->FrameHeardAt(opened_at_ - kBeforeTheOpen);
    } else {
        parlaro::ResultWith<std::unique_ptr<InputStream>> opened = InputStream::Open(layout_);
        if (!opened.ok()) return opened;
        input_ = std::move(opened.value);
        opened_from_ = 0;
    }
    input_->CallWhenGathered(kWriterBatchBytes, [this] { writer_wake_.notify_one(); });
    StartWriter();
    return parlaro::Result{};
}

void Recorder::Engine::CloseInput() {
    StopWriter();
    if (!input_) return;
    input_->CallWhenGathered(0, nullptr);
    input_.reset();  // never waits for the sound server
}

parlaro::Result Recorder::Engine::SetLayout(const SampleLayout& layout) {
    if (layout.rate == layout_.rate && layout.channels == layout_.channels &&
        layout.bits == layout_.bits) {
        return parlaro::Result{};
    }
    if (file_) {
        return parlaro::Result::Failed(
            parlaro::Failure::Usage,
            "The recording format cannot be changed once recording has begun.");
    }
    CloseInput();
    layout_ = layout;
    return OpenInput();
}

parlaro::Result Recorder::Engine::Record() {
    if (!input_) return parlaro::Result::Failed(parlaro::Failure::Usage, kNoDevice);
    if (input_->LostFrom()) {
        return parlaro::Result::Failed(
            parlaro::Failure::DeviceLost,
            "The recording device has been lost; close it and open it again.");
    }
    std::lock_guard<std::mutex> lock(file_mutex_);
    if (recording_) return parlaro::Result{};
    if (!file_) {
        // How many were swept matters to nobody here.
        static_cast<void>(RemoveLeftoverFiles(""));
        parlaro::ResultWith<std::unique_ptr<RecordingFile>> created =
            RecordingFile::Create("", layout_);
        if (!created.ok()) return created;
        file_ = std::move(created.value);
    }
    // What was heard before Record goes, unless the input was opened just
    // now for this recording.
    const auto now = Clock::now();
    const bool opening = now - opened_at_ <= kOpeningTime && file_->frames() == 0;
    segment_from_ = opening ? opened_from_ : input_->FrameHeardAt(now);
    input_->SendInLargePieces();
    recording_ = true;
    return parlaro::Result{};
}

// Moves what arrived into the file: the running segment's frames before
// `until_frame` and before a loss; what lies outside goes. Called with
// file_mutex_ held.
void Recorder::Engine::Write(long long until_frame) {
    taken_.clear();
    const long long first = input_->Take(&taken_);
    if (!recording_ || !file_) return;
    const long long end = std::min(until_frame, input_->LostFrom().value_or(kNoEnd));
    const long long frames = static_cast<long long>(taken_.size()) / input_->frame_bytes();
    const long long from = std::max(first, segment_from_);
    const long long to = std::min(first + frames, end);
    if (to <= from) return;
    // A write failure is kept by the file and told by the save.
    static_cast<void>(file_->Append(taken_.data() + (from - first) * input_->frame_bytes(),
                                    static_cast<size_t>((to - from) * input_->frame_bytes())));
}

void Recorder::Engine::Pause() {
    if (!recording_) return;
    const auto stop_time = Clock::now();
    // Audio arrives some milliseconds after it was heard: wait for what was
    // heard up to the stop, and not a frame more.
    input_->AwaitAudioUntil(stop_time, stop_time + kTailBound);
    const long long stop_frame = input_->FrameHeardAt(stop_time);
    std::lock_guard<std::mutex> lock(file_mutex_);
    Write(stop_frame);
    recording_ = false;
}

parlaro::Result Recorder::Engine::Stop() {
    if (!input_) return parlaro::Result::Failed(parlaro::Failure::Usage, kNoDevice);
    Pause();
    return parlaro::Result{};
}

parlaro::ResultWith<SavedRecording> Recorder::Engine::Save(const std::string& target) {
    if (input_) Pause();
    std::lock_guard<std::mutex> lock(file_mutex_);
    if (!file_) {
        return parlaro::Result::Failed(parlaro::Failure::Usage,
                                       "Nothing has been recorded that could be saved.");
    }
    std::string note;
    if (input_ && input_->LostFrom()) {
        note = "The recording device was lost after " + Seconds(file_->frames(), layout_.rate) +
               " s of recording; what was recorded up to then is saved.";
    }
    const parlaro::Result committed = file_->CommitTo(target);
    std::shared_ptr<const PendingFile> saved = file_->TakeCommitted();
    file_.reset();
    if (!committed.ok()) return parlaro::ResultWith<SavedRecording>(committed);
    parlaro::ResultWith<SavedRecording> result = SavedRecording(std::move(saved));
    result.note = std::move(note);
    return result;
}

void Recorder::Engine::Close() {
    {
        std::lock_guard<std::mutex> lock(file_mutex_);
        recording_ = false;
    }
    CloseInput();
    std::lock_guard<std::mutex> lock(file_mutex_);
    file_.reset();  // an unsaved recording leaves no file behind
}

void Recorder::Engine::StartWriter() {
    writer_stop_ = false;
    writer_ = std::thread(&Recorder::Engine::WriterLoop, this);
}

void Recorder::Engine::StopWriter() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(writer_mutex_);
        writer_stop_ = true;
    }
    writer_wake_.notify_one();
    writer_.join();
}

void Recorder::Engine::WriterLoop() {
    std::unique_lock<std::mutex> lock(writer_mutex_);
    while (!writer_stop_) {
        writer_wake_.wait_for(lock, kWriterPeriod);
        lock.unlock();
        {
            std::lock_guard<std::mutex> file_lock(file_mutex_);
            // Before Record, the opening's audio waits for it.
            if (recording_ || Clock::now() - opened_at_ > kOpeningTime) Write(kNoEnd);
            // Here rather than at the stop, which then has little left to flush.
            if (file_) file_->FlushIfDue();
        }
        lock.lock();
    }
}

Recorder::Recorder() : engine_(std::make_unique<Engine>()) {}

Recorder::~Recorder() = default;

parlaro::Result Recorder::Open(const SampleLayout& layout) {
    return engine_->Open(layout);
}

parlaro::Result Recorder::SetLayout(const SampleLayout& layout) {
    return engine_->SetLayout(layout);
}

parlaro::Result Recorder::Record() {
    return engine_->Record();
}

parlaro::Result Recorder::Stop() {
    return engine_->Stop();
}

parlaro::ResultWith<SavedRecording> Recorder::Save(const std::string& target) {
    return engine_->Save(target);
}

void Recorder::Close() {
    engine_->Close();
}

const SampleLayout& Recorder::layout() const {
    return engine_->layout();
}

}  // namespace media
