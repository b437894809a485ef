// A playback stream in WASAPI's shared mode, event-driven: written from the
// caller's thread as the endpoint's buffer makes room, timed by its clock.
#include "wasapi_output_stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace media {

namespace {

using Clock = OutputStream::Clock;

// The endpoint's buffer: long enough to ride out a busy machine, and all of
// it is written before the stream plays.
constexpr auto kBufferLength = std::chrono::milliseconds(500);
// What a stream writes before it plays: a little less than its buffer, which
// the system may round.
constexpr auto kStartLength = std::chrono::milliseconds(400);
// Under Wine the clock (and the padding) counts a frame as played once it is
// handed to PulseAudio, which plays it a few milliseconds later: stopping as
// soon as the padding read 0 cut the last 2 to 4 ms in 8 of 20 runs, 100 ms
// later cut nothing. The last of a stream counts as heard only that long
// after the clock passed it, and the clock reads that much behind.
constexpr auto kUnheardTail = std::chrono::milliseconds(100);
// The longest a wait goes without looking at the buffer and the clock.
constexpr DWORD kLongestWaitMs = 20;

constexpr REFERENCE_TIME kHundredNanosecondsPerMs = 10000;

WAVEFORMATEX FloatStereo(int rate) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = kOutputChannels;
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = 32;
    format.nBlockAlign = static_cast<WORD>(kOutputChannels * sizeof(float));
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return format;
}

parlaro::FailedResult NotPlayed(HRESULT why) {
    return parlaro::Result::Failed(
        parlaro::Failure::NoAudio,
        "No sound output device could be opened (" + AudioErrorText(why) + ").");
}

// Lock rule: `mutex_` guards the client and everything below it; waits let
// it go. `stop_` is also read without it, to end a wait at once.
class WasapiOutputStream final : public OutputStream {
public:
    explicit WasapiOutputStream(int rate)
        : rate_(rate),
          room_event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~WasapiOutputStream() override {
        Stop();
        CloseHandle(room_event_);
        CloseHandle(stop_event_);
    }
    WasapiOutputStream(const WasapiOutputStream&) = delete;
    WasapiOutputStream& operator=(const WasapiOutputStream&) = delete;

    HRESULT Open(IMMDevice* endpoint) {
        HRESULT result = S_OK;
        client_ = ActivateClient(endpoint, &result);
        if (client_ == nullptr) return result;
        const WAVEFORMATEX format = FloatStereo(rate_);
        const REFERENCE_TIME length = kBufferLength.count() * kHundredNanosecondsPerMs;
        DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;
        result = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, length, 0, &format, nullptr);
        if (result == AUDCLNT_E_UNSUPPORTED_FORMAT) {
            // A mix format of other channels or samples: the system converts.
            client_.Reset();
            client_ = ActivateClient(endpoint, &result);
            if (client_ == nullptr) return result;
            flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
            result =
                client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, length, 0, &format, nullptr);
        }
        if (SUCCEEDED(result)) result = client_->SetEventHandle(room_event_);
        if (SUCCEEDED(result)) result = client_->GetBufferSize(&buffer_frames_);
        if (SUCCEEDED(result)) result = client_->GetService(IID_PPV_ARGS(&render_));
        if (SUCCEEDED(result)) result = client_->GetService(IID_PPV_ARGS(&clock_));
        if (SUCCEEDED(result)) result = clock_->GetFrequency(&clock_frequency_);
        if (FAILED(result)) Release();
        return result;
    }

    parlaro::ResultWith<long long> Write(const float* samples, long long frames,
                                         Clock::time_point deadline) override {
        UseComOnThisThread();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stop_) return parlaro::Result::Failed(parlaro::Failure::Stopped, "");
            if (client_ == nullptr) return Lost();
            UINT32 padding = 0;
            if (FAILED(client_->GetCurrentPadding(&padding))) return Lost();
            const long long room = static_cast<long long>(buffer_frames_) - padding;
            if (room > 0) return WriteLocked(samples, std::min(frames, room));
            if (Clock::now() >= deadline) return Lost();
            lock.unlock();
            WaitForRoom(deadline);
            lock.lock();
        }
    }

    void Start() override {
        UseComOnThisThread();
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_ || client_ == nullptr) return;
        started_ = true;
        if (FAILED(client_->Start())) Release();
    }

    void Drain(Clock::time_point deadline) override {
        UseComOnThisThread();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_ && client_ != nullptr && !LastHeardLocked(written_) &&
               Clock::now() < deadline) {
            lock.unlock();
            WaitForSingleObject(stop_event_, 5);
            lock.lock();
        }
    }

    long long HeardFrames() override {
        UseComOnThisThread();
        std::lock_guard<std::mutex> lock(mutex_);
        const long long behind = rate_ * kUnheardTail.count() / 1000;
        return std::max(0LL, Position() - behind);
    }

    bool LastSampleHeard(long long end) override {
        UseComOnThisThread();
        std::lock_guard<std::mutex> lock(mutex_);
        return LastHeardLocked(end);
    }

    bool Playing() override {
        UseComOnThisThread();
        std::lock_guard<std::mutex> lock(mutex_);
        UINT32 padding = 0;
        if (client_ == nullptr || FAILED(client_->GetCurrentPadding(&padding))) return false;
        return true;
    }

    void Interrupt() override {
        stop_ = true;
        SetEvent(stop_event_);
    }

    void Stop() override {
        UseComOnThisThread();
        Interrupt();
        std::lock_guard<std::mutex> lock(mutex_);
        Release();
    }

private:
    parlaro::ResultWith<long long> WriteLocked(const float* samples, long long frames) {
        BYTE* data = nullptr;
        const auto count = static_cast<UINT32>(frames);
        if (FAILED(render_->GetBuffer(count, &data))) return Lost();
        std::memcpy(data, samples, static_cast<size_t>(frames) * kOutputChannels * sizeof(float));
        if (FAILED(render_->ReleaseBuffer(count, 0))) return Lost();
        written_ += frames;
        return frames;
    }

    // Until the endpoint asks for more, a stop, or `deadline`; not started,
    // the endpoint asks for nothing, so the wait is short.
    void WaitForRoom(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const DWORD wait = static_cast<DWORD>(
            std::clamp<long long>(left.count(), 0, static_cast<long long>(kLongestWaitMs)));
        const HANDLE events[] = {stop_event_, room_event_};
        WaitForMultipleObjects(2, events, FALSE, wait);
    }

    parlaro::FailedResult Lost() {
        return parlaro::Result::Failed(parlaro::Failure::DeviceLost, "");
    }

    // Frames played by the endpoint's clock.
    long long Position() {
        UINT64 position = 0;
        if (clock_ == nullptr || clock_frequency_ == 0 ||
            FAILED(clock_->GetPosition(&position, nullptr))) {
            return 0;
        }
        return static_cast<long long>(position * static_cast<UINT64>(rate_) / clock_frequency_);
    }

    // The clock passed `end` at least kUnheardTail ago (looked at often:
    // the player and Drain ask every few milliseconds).
    bool LastHeardLocked(long long end) {
        if (Position() < end) return false;
        const auto now = Clock::now();
        if (passed_end_ != end) {
            passed_end_ = end;
            passed_at_ = now;
        }
        return now - passed_at_ >= kUnheardTail;
    }

    void Release() {
        if (client_ != nullptr && started_) client_->Stop();
        render_.Reset();
        clock_.Reset();
        client_.Reset();
    }

    const int rate_;
    const HANDLE room_event_;  // the endpoint's: it asks for more
    const HANDLE stop_event_;  // set once, by Interrupt
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_;
    ComPtr<IAudioClock> clock_;
    UINT64 clock_frequency_ = 0;
    UINT32 buffer_frames_ = 0;
    bool started_ = false;
    long long written_ = 0;
    long long passed_end_ = -1;  // the last end the clock was seen past, and when
    Clock::time_point passed_at_;
};

}  // namespace

parlaro::ResultWith<OutputShape> ShapeOfEndpoint(IMMDevice* endpoint) {
    HRESULT result = S_OK;
    const ComPtr<IAudioClient> client = ActivateClient(endpoint, &result);
    if (client == nullptr) return NotPlayed(result);
    WAVEFORMATEX* mix = nullptr;
    result = client->GetMixFormat(&mix);
    if (FAILED(result)) return NotPlayed(result);
    OutputShape shape;
    shape.rate = static_cast<int>(mix->nSamplesPerSec);
    CoTaskMemFree(mix);
    shape.start_frames = shape.rate * kStartLength.count() / 1000;
    return shape;
}

bool CanPlayOn(IMMDevice* endpoint) {
    HRESULT result = S_OK;
    const ComPtr<IAudioClient> client = ActivateClient(endpoint, &result);
    WAVEFORMATEX* mix = nullptr;
    if (client == nullptr || FAILED(client->GetMixFormat(&mix))) return false;
    const REFERENCE_TIME length = kBufferLength.count() * kHundredNanosecondsPerMs;
    result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_NOPERSIST, length, 0,
                                mix, nullptr);
    CoTaskMemFree(mix);
    return SUCCEEDED(result);
}

parlaro::ResultWith<std::unique_ptr<OutputStream>> OpenWasapiOutput(IMMDevice* endpoint,
                                                                    const OutputShape& shape) {
    auto stream = std::make_unique<WasapiOutputStream>(shape.rate);
    const HRESULT opened = stream->Open(endpoint);
    if (FAILED(opened)) return NotPlayed(opened);
    return std::unique_ptr<OutputStream>(std::move(stream));
}

}  // namespace media
