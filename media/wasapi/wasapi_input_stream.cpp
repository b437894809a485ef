// The default input captured in WASAPI's shared mode, on a thread of its
// own that exists only while the stream does: no capture runs at rest.
#include "internal/input_stream.h"

#include "audio_endpoint.h"
#include "internal/arrival_times.h"
#include "internal/input_level.h"
#include "internal/recording_file.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace media {

namespace {

using Clock = InputStream::Clock;

// The endpoint's buffer: more than a large piece, so that nothing is lost
// between two looks.
constexpr auto kBufferLength = std::chrono::seconds(1);
// While recording, the capture is taken every large piece: nothing waits
// for it, and each look costs. While a stop waits for the last words, at
// every period the endpoint signals.
constexpr auto kLargePiece = std::chrono::milliseconds(200);
// How long the capture may take to start.
constexpr DWORD kStartBoundMs = 2000;

constexpr REFERENCE_TIME kHundredNanosecondsPerMs = 10000;

std::string NoDevice(const std::string& why) {
    return "No recording device could be opened (" + why + ").";
}

constexpr char kNoMicrophone[] = "the system has no microphone";

parlaro::FailedResult NotOpened(HRESULT why) {
    return parlaro::Result::Failed(
        parlaro::Failure::NoAudio,
        NoDevice(MeansNoDevice(why) ? kNoMicrophone : AudioErrorText(why)));
}

WAVEFORMATEX CaptureFormat(const SampleLayout& layout) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(layout.channels);
    format.nSamplesPerSec = static_cast<DWORD>(layout.rate);
    format.wBitsPerSample = static_cast<WORD>(RecordingFile::CaptureSampleBits(layout));
    format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return format;
}

// Lock rule: `mutex` guards everything below it; the capture thread holds it
// only while it stores a piece.
struct CaptureState {
    ~CaptureState() {
        SetEvent(stop_event);
        if (thread.joinable()) thread.join();
        if (client != nullptr) client->Stop();
        capture.Reset();
        client.Reset();
        CloseHandle(audio_event);
        CloseHandle(stop_event);
        CloseHandle(pace_event);
    }

    // The capture thread: takes what the endpoint holds, at the pace asked.
    void Run() {
        UseComOnThisThread();
        for (;;) {
            const bool small = small_pieces;
            const HANDLE events[] = {stop_event, small ? audio_event : pace_event};
            const DWORD woke = WaitForMultipleObjects(
                2, events, FALSE, small ? INFINITE : static_cast<DWORD>(kLargePiece.count()));
            if (woke == WAIT_OBJECT_0) return;
            if (!TakePackets()) return;
        }
    }

    // Moves every packet the endpoint holds to `arrived`; false once the
    // endpoint is gone.
    bool TakePackets() {
        const auto now = Clock::now();
        std::vector<std::uint8_t> piece;
        for (;;) {
            UINT32 packet = 0;
            HRESULT result = capture->GetNextPacketSize(&packet);
            if (SUCCEEDED(result) && packet == 0) break;
            BYTE* data = nullptr;
            UINT32 frames_got = 0;
            DWORD flags = 0;
            if (SUCCEEDED(result))
                result = capture->GetBuffer(&data, &frames_got, &flags, nullptr, nullptr);
            if (FAILED(result)) {
                MarkLost();
                return false;
            }
            const size_t bytes = static_cast<size_t>(frames_got) * frame_bytes;
            // Silence, or a gap the endpoint marked: zeros keep the time.
            if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
                piece.insert(piece.end(), bytes, 0);
            } else {
                piece.insert(piece.end(), data, data + bytes);
            }
            capture->ReleaseBuffer(frames_got);
        }
        if (piece.empty()) return true;
        MeasureInputPiece(piece.data(), piece.size(), bits, channels, rate);
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const long long first = frames;
            arrived.insert(arrived.end(), piece.begin(), piece.end());
            frames += static_cast<long long>(piece.size()) / frame_bytes;
            DropBeyondBacklog();
            if (gathered_call && arrived.size() >= gathered_bytes) call = gathered_call;
            arrivals.Arrived(now, first, frames);
        }
        changed.notify_all();
        if (call) call();
        return true;
    }

    void MarkLost() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!lost_from) {
                const long long piece = static_cast<long long>(
                    std::chrono::duration<double>(kLargePiece).count() * rate);
                lost_from = std::clamp(FrameAt(Clock::now()), frames, frames + piece);
            }
        }
        changed.notify_all();
    }

    // The first frame heard at `moment` or later.
    long long FrameAt(Clock::time_point moment) const { return arrivals.FrameAt(moment, frames); }

    // Dropped in bulk, at twice the backlog, so that a long backlog is not
    // moved on every piece.
    void DropBeyondBacklog() {
        const size_t keep = static_cast<size_t>(backlog_frames) * frame_bytes;
        if (keep == 0 || arrived.size() <= 2 * keep) return;
        const size_t drop = arrived.size() - keep;
        arrived.erase(arrived.begin(), arrived.begin() + static_cast<std::ptrdiff_t>(drop));
        arrived_from += static_cast<long long>(drop) / frame_bytes;
    }

    ComPtr<IAudioClient> client;
    ComPtr<IAudioCaptureClient> capture;
    const HANDLE audio_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const HANDLE stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Never set: the capture's pace while it takes large pieces.
    const HANDLE pace_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    int rate = 0, channels = 0, bits = 0, frame_bytes = 0;
    std::atomic<bool> small_pieces{false};
    std::thread thread;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint8_t> arrived;  // not yet taken
    long long arrived_from = 0;         // the frame number of arrived's first frame
    long long frames = 0;               // every frame that has arrived
    ArrivalTimes arrivals;              // of the recent pieces
    std::optional<long long> lost_from;
    long long backlog_frames = 0;  // 0: all is kept for the writer
    size_t gathered_bytes = 0;
    std::function<void()> gathered_call;
};

class WasapiInputStream final : public InputStream {
public:
    explicit WasapiInputStream(std::unique_ptr<CaptureState> state) : state_(std::move(state)) {}

    long long Take(std::vector<std::uint8_t>* bytes) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const long long first = state_->arrived_from;
        bytes->insert(bytes->end(), state_->arrived.begin(), state_->arrived.end());
        state_->arrived_from +=
            static_cast<long long>(state_->arrived.size()) / state_->frame_bytes;
        state_->arrived.clear();
        return first;
    }

    long long FrameHeardAt(Clock::time_point moment) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->FrameAt(moment);
    }

    void AwaitAudioUntil(Clock::time_point moment, Clock::time_point deadline) override {
        CaptureState* const self = state_.get();
        std::unique_lock<std::mutex> lock(self->mutex);
        const auto arrived = [self, moment] {
            return !self->arrivals.empty() && self->frames >= self->FrameAt(moment);
        };
        if (arrived()) return;
        self->small_pieces = true;
        SetEvent(self->pace_event);  // the capture thread takes up the new pace
        self->changed.wait_until(lock, deadline,
                                 [self, &arrived] { return self->lost_from || arrived(); });
    }

    void SendInLargePieces() override { state_->small_pieces = false; }

    void KeepOnlyLatest(Clock::duration span) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->backlog_frames =
            static_cast<long long>(std::chrono::duration<double>(span).count() * state_->rate);
        state_->DropBeyondBacklog();
    }

    void CallWhenGathered(size_t bytes, std::function<void()> call) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->gathered_bytes = bytes;
        state_->gathered_call = std::move(call);
    }

    std::optional<long long> LostFrom() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->lost_from;
    }

    int frame_bytes() const override { return state_->frame_bytes; }

private:
    std::unique_ptr<CaptureState> state_;
};

}  // namespace

parlaro::ResultWith<std::unique_ptr<InputStream>> InputStream::Open(const SampleLayout& layout) {
    HRESULT result = S_OK;
    const ComPtr<IMMDevice> endpoint = FindEndpoint(eCapture, "", &result);
    if (endpoint == nullptr) return NotOpened(result);
    auto state = std::make_unique<CaptureState>();
    state->rate = layout.rate;
    state->channels = layout.channels;
    state->bits = RecordingFile::CaptureSampleBits(layout);
    state->frame_bytes = layout.channels * state->bits / 8;
    state->arrivals = ArrivalTimes(layout.rate);
    const WAVEFORMATEX format = CaptureFormat(layout);
    const REFERENCE_TIME length = kBufferLength.count() * 1000 * kHundredNanosecondsPerMs;
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;
    for (int attempt = 0; attempt < 2; ++attempt) {
        state->client = ActivateClient(endpoint.Get(), &result);
        if (state->client == nullptr) break;
        result =
            state->client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, length, 0, &format, nullptr);
        if (result != AUDCLNT_E_UNSUPPORTED_FORMAT) break;
        // Not the endpoint's own format: the system converts.
        flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
        state->client.Reset();
    }
    if (SUCCEEDED(result)) result = state->client->SetEventHandle(state->audio_event);
    if (SUCCEEDED(result)) result = state->client->GetService(IID_PPV_ARGS(&state->capture));
    if (SUCCEEDED(result)) result = state->client->Start();
    if (FAILED(result)) return NotOpened(result);
    // The first audio tells that the capture runs: an endpoint that never
    // delivers records nothing.
    if (WaitForSingleObject(state->audio_event, kStartBoundMs) != WAIT_OBJECT_0) {
        return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                       NoDevice("the microphone does not answer"));
    }
    SetEvent(state->audio_event);  // the capture thread takes the first audio
    state->thread = std::thread(&CaptureState::Run, state.get());
    return std::unique_ptr<InputStream>(std::make_unique<WasapiInputStream>(std::move(state)));
}

}  // namespace media
