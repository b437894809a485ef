// Records from the default input through SDL into a RecordingFile.
#include "media/recorder.h"

#include "media/audio_system.h"
#include "media/recording_file.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;

// How long a device may take to let go before we stop waiting for it: SDL can
// hang closing a capture stream that never delivered data (SDL issue 5640).
constexpr auto kCloseBound = std::chrono::seconds(2);
// How long a save waits for audio still on its way from the sound server.
constexpr auto kTailBound = std::chrono::milliseconds(300);
// How often the writer takes what SDL has queued. SDL keeps the audio until
// then, and a stop takes the rest at once; but a lost device is noticed
// here too, and what SDL delivered after the loss (silence) until then
// would be kept: 100 ms let that grow past what the tests allow.
constexpr auto kWriterPeriod = std::chrono::milliseconds(20);
// Audio captured this soon after the open still counts for a Record that
// follows: the open, the format and the start come one right after another
// when recording starts, and the first word begins in that time.
constexpr auto kOpeningTime = std::chrono::milliseconds(250);
// How often a recording asks the sound server whether the microphone is
// still there (see WriterLoop): often while the input is digital silence,
// which is what a stand-in for a lost microphone delivers, and seldom
// otherwise (each question is a new connection to the server).
constexpr auto kDeviceCheckPeriod = std::chrono::milliseconds(250);
constexpr auto kSoundingDeviceCheckPeriod = std::chrono::seconds(5);

std::string Seconds(long long frames, int rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(frames) / rate);
    return text;
}

struct SaveOutcome {
    std::string error;  // empty: saved
    std::string note;   // on success, something worth telling
};

}  // namespace

class Recorder::Engine {
public:
    ~Engine();

    std::string Open(const SampleLayout& layout);
    std::string SetLayout(const SampleLayout& layout);
    std::string Record();
    std::string Stop();
    SaveOutcome Save(const std::string& target);
    std::string Close();

    const SampleLayout& layout() const { return layout_; }
    std::unique_ptr<PendingFile> saved_;

private:
    std::string OpenDevice();
    void CloseDevice();
    void StartWriter();
    void StopWriter();
    void WriterLoop();
    void Drain(bool keep_all);
    std::string Pause();
    long long CapturedFrames() const;

    SampleLayout layout_;
    SDL_AudioDeviceID device_ = 0;  // owned by the calling thread; the writer only reads it
    int device_buffer_frames_ = 0;
    int frame_bytes_ = 0;
    std::string close_note_;

    std::mutex file_mutex_;  // the writer appends to file_ under it
    std::unique_ptr<RecordingFile> file_;
    std::atomic<bool> recording_{false};
    std::chrono::steady_clock::time_point opened_at_;
    std::chrono::steady_clock::time_point segment_start_;
    std::chrono::steady_clock::duration recorded_before_{};  // earlier segments

    std::thread writer_;
    std::mutex writer_mutex_;
    std::condition_variable writer_wake_;
    bool writer_stop_ = false;
    std::atomic<long long> frames_written_{0};
    std::atomic<bool> device_lost_{false};
    std::atomic<long long> frames_at_loss_{0};
    std::vector<Uint8> chunk_ = std::vector<Uint8>(16384);  // Drain's buffer
    std::atomic<bool> input_silent_{false};                 // the last audio drained was all zeros
};

Recorder::Engine::~Engine() {
    Close();
}

std::string Recorder::Engine::Open(const SampleLayout& layout) {
    const Result started = StartAudio();
    if (!started.ok()) return started.error;
    layout_ = layout;
    return OpenDevice();
}

std::string Recorder::Engine::OpenDevice() {
    SDL_AudioSpec want{};
    want.freq = layout_.rate;
    want.format = RecordingFile::CaptureSampleBits(layout_) == 16 ? AUDIO_S16SYS : AUDIO_S32SYS;
    want.channels = static_cast<Uint8>(layout_.channels);
    // About 32 ms per buffer: the saved length is exact to within one of them.
    want.samples = layout_.rate <= 24000 ? 512 : 1024;
    want.callback = nullptr;  // SDL queues the audio; the writer thread takes it
    SDL_AudioSpec have{};
    // A stand-in would record silence without complaint.
    if (!ServerHasDevice(Direction::Input)) {
        return "No recording device could be opened (the sound server has no microphone).";
    }
    // No changes allowed: SDL or the sound server converts to the format asked
    // for.
    device_ = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (device_ == 0) {
        AudioLost();  // the next open starts audio afresh
        return std::string("No recording device could be opened (") + SDL_GetError() + ").";
    }
    DeviceOpened();
    device_buffer_frames_ = have.samples;
    frame_bytes_ = layout_.channels * RecordingFile::CaptureSampleBits(layout_) / 8;
    device_lost_ = false;
    // The capture runs from now on and the writer throws its audio away until
    // Record. Starting it only at Record would lose the first tens of
    // milliseconds, the start of the first word. Audio from before the open
    // cannot appear: the stream does not exist before.
    opened_at_ = Clock::now();
    StartWriter();
    SDL_PauseAudioDevice(device_, 0);
    return "";
}

void Recorder::Engine::CloseDevice() {
    StopWriter();
    if (device_ == 0) return;
    const SDL_AudioDeviceID device = device_;
    device_ = 0;
    auto closed = std::make_shared<std::promise<void>>();
    std::future<void> done = closed->get_future();
    std::thread([device, closed] {
        SDL_CloseAudioDevice(device);
        SDL_TLSCleanup();
        DeviceClosed();
        closed->set_value();
    }).detach();
    if (done.wait_for(kCloseBound) != std::future_status::ready) {
        close_note_ = "The recording device did not close in time; it is left to close by itself.";
    }
}

std::string Recorder::Engine::SetLayout(const SampleLayout& layout) {
    if (layout.rate == layout_.rate && layout.channels == layout_.channels &&
        layout.bits == layout_.bits) {
        return "";
    }
    if (file_) return "The recording format cannot be changed once recording has begun.";
    CloseDevice();
    layout_ = layout;
    return OpenDevice();
}

std::string Recorder::Engine::Record() {
    if (device_ == 0) return "No recording device is open.";
    if (device_lost_) return "The recording device has been lost; close it and open it again.";
    if (recording_) return "";
    {
        std::lock_guard<std::mutex> lock(file_mutex_);
        if (!file_) {
            PendingFile::RemoveLeftovers("");
            std::string error;
            file_ = RecordingFile::Create("", layout_, &error);
            if (!file_) return error;
            frames_written_ = 0;
            recorded_before_ = {};
        }
        // What is queued now was heard before Record: it goes, unless the
        // device was opened just now for this recording.
        segment_start_ = Clock::now();
        if (segment_start_ - opened_at_ > kOpeningTime) SDL_ClearQueuedAudio(device_);
        recording_ = true;
    }
    writer_wake_.notify_one();
    return "";
}

long long Recorder::Engine::CapturedFrames() const {
    return frames_written_ + SDL_GetQueuedAudioSize(device_) / frame_bytes_;
}

std::string Recorder::Engine::Pause() {
    if (!recording_) return "";
    const auto stop_time = Clock::now();
    const auto elapsed = recorded_before_ + (stop_time - segment_start_);
    const long long expected =
        std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * layout_.rate /
        1000000;
    // Audio arrives some tens of milliseconds after it was heard: wait until
    // what arrived covers the time recorded, to within one device buffer.
    while (!device_lost_ && CapturedFrames() + device_buffer_frames_ < expected &&
           Clock::now() - stop_time < kTailBound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::lock_guard<std::mutex> lock(file_mutex_);
        Drain(true);
        recording_ = false;
    }
    recorded_before_ = elapsed;
    return "";
}

std::string Recorder::Engine::Stop() {
    if (device_ == 0) return "No recording device is open.";
    return Pause();
}

SaveOutcome Recorder::Engine::Save(const std::string& target) {
    SaveOutcome outcome;
    Pause();
    std::lock_guard<std::mutex> lock(file_mutex_);
    if (!file_) {
        outcome.error = "Nothing has been recorded that could be saved.";
        return outcome;
    }
    if (device_lost_) {
        outcome.note = "The recording device was lost after " +
                       Seconds(frames_at_loss_, layout_.rate) +
                       " s of recording; what was recorded up to then is saved.";
    }
    outcome.error = file_->CommitTo(target);
    if (outcome.error.empty()) saved_ = file_->TakeCommitted();
    file_.reset();
    return outcome;
}

std::string Recorder::Engine::Close() {
    recording_ = false;
    CloseDevice();
    std::lock_guard<std::mutex> lock(file_mutex_);
    file_.reset();  // an unsaved recording leaves no file behind
    return close_note_;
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
    auto checked_at = Clock::now();
    while (!writer_stop_) {
        writer_wake_.wait_for(lock, kWriterPeriod);
        lock.unlock();
        {
            std::lock_guard<std::mutex> file_lock(file_mutex_);
            if (recording_ || Clock::now() - opened_at_ > kOpeningTime) Drain(false);
            // Here rather than at the stop, which then has little left to flush.
            if (file_) file_->FlushIfDue();
        }
        // On PulseAudio a lost stream just goes quiet: ask SDL how it is.
        if (!device_lost_ && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
            frames_at_loss_ = frames_written_.load();
            device_lost_ = true;
            AudioLost();  // the next recording starts audio afresh
        }
        // On PipeWire the server moves a stream whose microphone went away to
        // a stand-in, as PulseAudio does to an output's monitor: it goes on
        // delivering silence. That is a loss too.
        const auto check_period = input_silent_ ? kDeviceCheckPeriod : kSoundingDeviceCheckPeriod;
        if (recording_ && !device_lost_ && Clock::now() - checked_at > check_period) {
            checked_at = Clock::now();
            if (!ServerHasDevice(Direction::Input)) {
                frames_at_loss_ = frames_written_.load();
                device_lost_ = true;
            }
        }
        lock.lock();
    }
    SDL_TLSCleanup();  // SDL keeps per-thread state until told
}

// Takes what the device has captured: into the file while recording, away
// otherwise. Called with file_mutex_ held.
void Recorder::Engine::Drain(bool keep_all) {
    for (;;) {
        // After a loss SDL goes on delivering silence: that is no recording.
        const bool keep = (keep_all || recording_) && !device_lost_;
        const Uint32 got = SDL_DequeueAudio(device_, chunk_.data(), chunk_.size());
        if (got == 0) return;
        input_silent_ =
            std::all_of(chunk_.begin(), chunk_.begin() + got, [](Uint8 byte) { return byte == 0; });
        if (keep && file_) {
            file_->Append(chunk_.data(), got);
            frames_written_ += got / frame_bytes_;
        }
    }
}

// What a failure of the engine is, told by where it came from.
Result FromEngine(std::string error, Failure kind) {
    return error.empty() ? Result{} : Result::Failed(kind, std::move(error));
}

Recorder::Recorder() : engine_(std::make_unique<Engine>()) {}

Recorder::~Recorder() = default;

Result Recorder::Open(const SampleLayout& layout) {
    return FromEngine(engine_->Open(layout), Failure::NoAudio);
}

Result Recorder::SetLayout(const SampleLayout& layout) {
    return FromEngine(engine_->SetLayout(layout), Failure::Usage);
}

Result Recorder::Record() {
    return FromEngine(engine_->Record(), Failure::Disk);
}

Result Recorder::Stop() {
    return FromEngine(engine_->Stop(), Failure::Usage);
}

Result Recorder::Save(const std::string& target) {
    const SaveOutcome outcome = engine_->Save(target);
    if (!outcome.error.empty()) return Result::Failed(Failure::Disk, outcome.error);
    return Result::Noted(outcome.note);
}

std::unique_ptr<PendingFile> Recorder::TakeSaved() {
    return std::move(engine_->saved_);
}

Result Recorder::Close() {
    return Result::Noted(engine_->Close());
}

const SampleLayout& Recorder::layout() const {
    return engine_->layout();
}

}  // namespace media
