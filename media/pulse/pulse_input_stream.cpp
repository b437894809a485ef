// The default input captured through PulseAudio's protocol (libpulse's
// asynchronous API on a PulseConnection).
#include "internal/input_stream.h"

#include "internal/arrival_times.h"
#include "internal/input_level.h"
#include "internal/recording_file.h"
#include "pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace media {

namespace {

using Clock = InputStream::Clock;

// How long the server may take to set the stream up before it counts as
// not answering.
constexpr auto kStreamBound = std::chrono::seconds(2);

// How much audio the server gathers before it sends, which on a sound card
// is also how often the card is read. While recording, large pieces: a
// client's cost is per piece, and nothing waits for them (a loss is told by
// the server's events, not by the audio). While a stop waits for the last
// words, small ones, so that they come at once rather than up to a large
// piece later. A server that already runs faster for another client sends
// at its own pace either way.
constexpr auto kLargePiece = std::chrono::milliseconds(200);
constexpr auto kSmallPiece = std::chrono::milliseconds(10);

pa_buffer_attr BufferAttributes(const pa_sample_spec& spec, bool small_pieces) {
    const auto piece = small_pieces ? kSmallPiece : kLargePiece;
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);  // the server's own bound
    attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(
        std::chrono::duration_cast<std::chrono::microseconds>(piece).count(), &spec));
    return attributes;
}

// Both servers name a stand-in when there is no microphone: an output's
// monitor (PulseAudio, and PipeWire's pulse server), or "auto_null".
// Recording it would give silence without complaint.
bool IsStandIn(const char* name) {
    if (name == nullptr) return true;
    const std::string device = name;
    const std::string monitor = ".monitor";
    return device == "auto_null" ||
           (device.size() >= monitor.size() &&
            device.compare(device.size() - monitor.size(), monitor.size(), monitor) == 0);
}

std::string NoDevice(const std::string& why) {
    return "No recording device could be opened (" + why + ").";
}

constexpr char kNoMicrophone[] = "the sound server has no microphone";

// Lock rule (PulseConnection's): every member below `connection` is read and
// written with the loop's lock held; the callbacks run with it held.
struct CaptureState {
    ~CaptureState() {
        if (stream != nullptr) {
            PulseConnection::Lock lock(*connection);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_moved_callback(stream, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        connection.reset();  // stops the loop thread
    }

    bool Ready() const { return pa_stream_get_state(stream) == PA_STREAM_READY; }

    // From here on, what arrives is not the microphone's. The server may
    // still hold what was heard since the last piece (up to a large piece
    // of it) and send it before the stand-in's.
    void MarkLost() {
        if (!lost_from) {
            const long long piece = static_cast<long long>(
                std::chrono::duration<double>(kLargePiece).count() * spec.rate);
            lost_from = std::clamp(FrameAt(Clock::now()), frames, frames + piece);
        }
        connection->Signal();
    }

    // The first frame heard at `moment` or later.
    long long FrameAt(Clock::time_point moment) const { return arrivals.FrameAt(moment, frames); }

    void OnStateChanged() {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) MarkLost();
        connection->Signal();
    }

    // `readable`: what the server says has come, so that no call is made
    // only to find nothing more (each one asks the system for our process id).
    void OnReadable(size_t readable) {
        const auto now = Clock::now();
        const long long first = frames;
        while (readable > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
            readable -= std::min(readable, bytes);
            if (data != nullptr) {
                const auto* samples = static_cast<const std::uint8_t*>(data);
                arrived.insert(arrived.end(), samples, samples + bytes);
                MeasureInputPiece(data, bytes, spec.format == PA_SAMPLE_S16NE ? 16 : 32,
                                  spec.channels, static_cast<int>(spec.rate));
            } else {
                arrived.insert(arrived.end(), bytes, 0);  // a hole: silence keeps the time
            }
            frames += static_cast<long long>(bytes) / frame_bytes;
            pa_stream_drop(stream);
        }
        if (frames == first) return;
        DropBeyondBacklog();
        if (gathered_call && arrived.size() >= gathered_bytes) gathered_call();
        arrivals.Arrived(now, first, frames);
        connection->Signal();
    }

    // Dropped in bulk, at twice the backlog, so that a long backlog is not
    // moved on every piece.
    void DropBeyondBacklog() {
        const size_t keep = static_cast<size_t>(backlog_frames) * frame_bytes;
        if (keep == 0 || arrived.size() <= 2 * keep) return;
        const size_t drop = arrived.size() - keep;
        arrived.erase(arrived.begin(), arrived.begin() + static_cast<std::ptrdiff_t>(drop));
        arrived_from += static_cast<long long>(drop) / frame_bytes;
    }

    // PulseAudio moves a stream whose microphone went away to another
    // source, PipeWire to a stand-in: the next microphone goes on
    // recording, a stand-in does not.
    void OnMoved() {
        if (IsStandIn(pa_stream_get_device_name(stream))) MarkLost();
    }

    // A source in use is suspended only when it can no longer deliver (taken
    // away, or the machine going to sleep): what follows would be a gap.
    void OnSuspended() {
        if (pa_stream_is_suspended(stream) == 1) MarkLost();
    }

    std::unique_ptr<PulseConnection> connection;
    pa_stream* stream = nullptr;
    pa_sample_spec spec{};
    int frame_bytes = 0;

    std::vector<std::uint8_t> arrived;  // not yet taken
    long long arrived_from = 0;         // the frame number of arrived's first frame
    long long frames = 0;               // every frame that has arrived
    ArrivalTimes arrivals;              // of the recent pieces
    std::optional<long long> lost_from;
    bool small_pieces = false;
    long long backlog_frames = 0;  // 0: all is kept for the writer
    size_t gathered_bytes = 0;
    std::function<void()> gathered_call;
};

class PulseInputStream final : public InputStream {
public:
    explicit PulseInputStream(std::unique_ptr<CaptureState> state) : state_(std::move(state)) {}

    long long Take(std::vector<std::uint8_t>* bytes) override;
    long long FrameHeardAt(Clock::time_point moment) override;
    void AwaitAudioUntil(Clock::time_point moment, Clock::time_point deadline) override;
    void SendInLargePieces() override;
    void KeepOnlyLatest(Clock::duration span) override;
    void CallWhenGathered(size_t bytes, std::function<void()> call) override;
    std::optional<long long> LostFrom() override;
    int frame_bytes() const override { return state_->frame_bytes; }

private:
    std::unique_ptr<CaptureState> state_;
};

}  // namespace

parlaro::ResultWith<std::unique_ptr<InputStream>> InputStream::Open(const SampleLayout& layout) {
    auto state = std::make_unique<CaptureState>();
    parlaro::ResultWith<std::unique_ptr<PulseConnection>> connected =
        PulseConnection::Open("parlaro");
    if (!connected.ok()) {
        return parlaro::Result::Failed(connected.failure,
                                       "No recording device could be opened. " + connected.error);
    }
    state->connection = std::move(connected.value);
    CaptureState* const self = state.get();
    state->spec.format =
        RecordingFile::CaptureSampleBits(layout) == 16 ? PA_SAMPLE_S16NE : PA_SAMPLE_S32NE;
    state->spec.rate = static_cast<uint32_t>(layout.rate);
    state->spec.channels = static_cast<uint8_t>(layout.channels);
    state->frame_bytes = static_cast<int>(pa_frame_size(&state->spec));
    state->arrivals = ArrivalTimes(layout.rate);

    PulseConnection::Lock lock(*state->connection);
    state->stream = pa_stream_new(state->connection->context(), "Recording", &state->spec, nullptr);
    if (state->stream == nullptr) {
        return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                       NoDevice(state->connection->LastError()));
    }
    pa_stream_set_state_callback(
        state->stream,
        [](pa_stream*, void* data) { static_cast<CaptureState*>(data)->OnStateChanged(); }, self);
    pa_stream_set_read_callback(
        state->stream,
        [](pa_stream*, size_t readable, void* data) {
            static_cast<CaptureState*>(data)->OnReadable(readable);
        },
        self);
    pa_stream_set_moved_callback(
        state->stream, [](pa_stream*, void* data) { static_cast<CaptureState*>(data)->OnMoved(); },
        self);
    pa_stream_set_suspended_callback(
        state->stream,
        [](pa_stream*, void* data) { static_cast<CaptureState*>(data)->OnSuspended(); }, self);
    const pa_buffer_attr attributes = BufferAttributes(state->spec, false);
    // No device named: the default input, followed when the server moves it.
    if (pa_stream_connect_record(state->stream, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY) <
        0) {
        return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                       NoDevice(state->connection->LastError()));
    }
    state->connection->WaitUntil(
        [self] { return pa_stream_get_state(self->stream) != PA_STREAM_CREATING; },
        Clock::now() + kStreamBound);
    switch (pa_stream_get_state(state->stream)) {
        case PA_STREAM_READY:
            break;
        case PA_STREAM_CREATING:
            return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                           NoDevice("the sound server does not answer"));
        default:
            // Without any input the server has no default to record from.
            if (pa_context_errno(state->connection->context()) == PA_ERR_NOENTITY) {
                return parlaro::Result::Failed(parlaro::Failure::NoAudio, NoDevice(kNoMicrophone));
            }
            return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                           NoDevice(state->connection->LastError()));
    }
    // Checked on the stream itself rather than asked first: the capture is
    // already running while the answer comes.
    if (IsStandIn(pa_stream_get_device_name(state->stream))) {
        return parlaro::Result::Failed(parlaro::Failure::NoAudio, NoDevice(kNoMicrophone));
    }
    state->lost_from.reset();  // the failures above counted as losses
    return std::unique_ptr<InputStream>(std::make_unique<PulseInputStream>(std::move(state)));
}

long long PulseInputStream::Take(std::vector<std::uint8_t>* bytes) {
    PulseConnection::Lock lock(*state_->connection);
    const long long first = state_->arrived_from;
    bytes->insert(bytes->end(), state_->arrived.begin(), state_->arrived.end());
    state_->arrived_from += static_cast<long long>(state_->arrived.size()) / state_->frame_bytes;
    state_->arrived.clear();
    return first;
}

long long PulseInputStream::FrameHeardAt(Clock::time_point moment) {
    PulseConnection::Lock lock(*state_->connection);
    return state_->FrameAt(moment);
}

void PulseInputStream::AwaitAudioUntil(Clock::time_point moment, Clock::time_point deadline) {
    CaptureState* const self = state_.get();
    PulseConnection::Lock lock(*self->connection);
    const auto arrived = [self, moment] {
        return !self->arrivals.empty() && self->frames >= self->FrameAt(moment);
    };
    if (arrived()) return;
    if (!self->small_pieces && self->Ready()) {
        const pa_buffer_attr attributes = BufferAttributes(self->spec, true);
        pa_operation* changed =
            pa_stream_set_buffer_attr(self->stream, &attributes, nullptr, nullptr);
        if (changed != nullptr) pa_operation_unref(changed);
        self->small_pieces = true;
    }
    self->connection->WaitUntil(
        [self, &arrived] { return self->lost_from || !self->Ready() || arrived(); }, deadline);
}

void PulseInputStream::SendInLargePieces() {
    PulseConnection::Lock lock(*state_->connection);
    if (!state_->small_pieces || !state_->Ready()) return;
    const pa_buffer_attr attributes = BufferAttributes(state_->spec, false);
    pa_operation* changed =
        pa_stream_set_buffer_attr(state_->stream, &attributes, nullptr, nullptr);
    if (changed != nullptr) pa_operation_unref(changed);
    state_->small_pieces = false;
}

void PulseInputStream::KeepOnlyLatest(Clock::duration span) {
    PulseConnection::Lock lock(*state_->connection);
    state_->backlog_frames =
        static_cast<long long>(std::chrono::duration<double>(span).count() * state_->spec.rate);
    state_->DropBeyondBacklog();
}

void PulseInputStream::CallWhenGathered(size_t bytes, std::function<void()> call) {
    PulseConnection::Lock lock(*state_->connection);
    state_->gathered_bytes = bytes;
    state_->gathered_call = std::move(call);
}

std::optional<long long> PulseInputStream::LostFrom() {
    PulseConnection::Lock lock(*state_->connection);
    return state_->lost_from;
}

}  // namespace media
