// A playback stream through PulseAudio's protocol (libpulse's asynchronous
// API on a PulseConnection), as paplay makes one.
#include "pulse_output_stream.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace media {

namespace {

using Clock = OutputStream::Clock;

// What every stream plays, at the rate of the sink it goes to (asked of the
// sink before the stream is made): the readers convert each file to it
// exactly, and the server resamples nothing, since its resampler held back
// the end of a sound (see docs/architecture.md).
constexpr pa_sample_format_t kFormat = PA_SAMPLE_FLOAT32NE;
constexpr size_t kFrameBytes = sizeof(float) * kOutputChannels;

// How long the server may take to set a stream up.
constexpr auto kStreamSetUpBound = std::chrono::seconds(2);
// How often a stream's end is looked at while the sink still holds it.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// How often the server is asked where a stream is, while a wait is near the
// end of what was written.
constexpr auto kTimingPeriod = std::chrono::milliseconds(20);

// The stream's buffer, chosen here and nowhere else.
// - Two seconds in all, as paplay's: enough to ride out a busy machine, a
//   tunnel to another server, or a pipe that another program reads by its
//   own clock.
// - The sink is asked for a latency of its own (PA_STREAM_ADJUST_LATENCY):
//   the server then gives it about half of the two seconds
//   (kSinkLatencyAsked) and keeps the rest in the stream. A sink left to
//   itself, such as a null sink whose monitor nobody records promptly,
//   takes two seconds at once, more than the stream can hold: it ran dry
//   at every block, and PulseAudio drops what is written for a time it has
//   already played (see docs/architecture.md).
// - Playing starts once 20 ms are there, and after an underrun as soon as
//   20 ms are there again; the stream is made corked and first let go once
//   it holds what its sink takes at once (OutputShape).
// - The server asks for more once 100 ms have been played, not every few
//   milliseconds: each request wakes two threads here, and at the server's
//   own choice they took about half of a play's CPU.
constexpr pa_usec_t kStreamLatency = 2 * PA_USEC_PER_SEC;
constexpr pa_usec_t kRequestEvery = 100 * PA_USEC_PER_MSEC;
// What PulseAudio gives the sink of that: half of what is left once two
// requests' worth are kept back.
constexpr pa_usec_t kSinkLatencyAsked = (kStreamLatency - 2 * kRequestEvery) / 2;

pa_buffer_attr StreamBuffer(const pa_sample_spec& spec) {
    pa_buffer_attr buffer;
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kStreamLatency, &spec));
    buffer.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(20 * PA_USEC_PER_MSEC, &spec));
    buffer.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kRequestEvery, &spec));
    buffer.fragsize = static_cast<uint32_t>(-1);
    return buffer;
}

// Everything below is read and written with the connection's loop lock
// held; each method takes it.
class PulseOutputStream final : public OutputStream {
public:
    PulseOutputStream(std::shared_ptr<PulseConnection> connection, int rate)
        : connection_(std::move(connection)),
          spec_{kFormat, static_cast<uint32_t>(rate), kOutputChannels} {}
    ~PulseOutputStream() override { Stop(); }
    PulseOutputStream(const PulseOutputStream&) = delete;
    PulseOutputStream& operator=(const PulseOutputStream&) = delete;

    // Sets the stream up, corked.
    parlaro::Result Connect(const std::string& name, const std::string& sink) {
        PulseConnection::Lock lock(*connection_);
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, name.c_str());
        stream_ = pa_stream_new_with_proplist(connection_->context(), name.c_str(), &spec_, nullptr,
                                              properties);
        pa_proplist_free(properties);
        if (stream_ == nullptr) return NotPlayed();
        pa_stream_set_state_callback(stream_, &PulseOutputStream::Wake, this);
        // The server's request for more only wakes the writer: what is
        // written is read from files and shaped first, which must not
        // happen on the loop thread (its callbacks never block).
        pa_stream_set_write_callback(
            stream_, [](pa_stream*, size_t, void* self) { Wake(nullptr, self); }, this);
        const pa_buffer_attr buffer = StreamBuffer(spec_);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY |
            PA_STREAM_START_CORKED);
        if (pa_stream_connect_playback(stream_, sink.empty() ? nullptr : sink.c_str(), &buffer,
                                       flags, nullptr, nullptr) < 0) {
            return NotPlayed();
        }
        const bool settled = connection_->WaitUntil(
            [this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; },
            Clock::now() + kStreamSetUpBound);
        if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) return NotPlayed();
        return parlaro::Result{};
    }

    parlaro::ResultWith<long long> Write(const float* samples, long long frames,
                                         Clock::time_point deadline) override {
        PulseConnection::Lock lock(*connection_);
        size_t room = 0;
        const bool ready = connection_->WaitUntil(
            [&] {
                room = StreamPlaying() ? pa_stream_writable_size(stream_) : 0;
                return stop_ || !StreamPlaying() || room > 0;
            },
            deadline);
        if (stop_) return parlaro::Result::Failed(parlaro::Failure::Stopped, "");
        const size_t bytes = std::min(static_cast<size_t>(frames) * kFrameBytes, room);
        if (!ready || !StreamPlaying() ||
            pa_stream_write(stream_, samples, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return parlaro::Result::Failed(parlaro::Failure::DeviceLost, "");
        }
        written_ += static_cast<long long>(bytes / kFrameBytes);
        return static_cast<long long>(bytes / kFrameBytes);
    }

    void Start() override {
        PulseConnection::Lock lock(*connection_);
        if (!corked_ || stream_ == nullptr) return;
        corked_ = false;
        pa_operation* uncorked = pa_stream_cork(stream_, 0, nullptr, nullptr);
        if (uncorked != nullptr) pa_operation_unref(uncorked);
    }

    void Drain(Clock::time_point deadline) override {
        PulseConnection::Lock lock(*connection_);
        if (!StreamPlaying()) return;
        pa_operation* drained = pa_stream_drain(stream_, nullptr, nullptr);
        if (drained == nullptr) return;
        pa_operation_set_state_callback(
            drained, [](pa_operation*, void* self) { Wake(nullptr, self); }, this);
        connection_->WaitUntil(
            [&] {
                return stop_ || !StreamPlaying() ||
                       pa_operation_get_state(drained) != PA_OPERATION_RUNNING;
            },
            deadline);
        if (pa_operation_get_state(drained) == PA_OPERATION_RUNNING) pa_operation_cancel(drained);
        pa_operation_set_state_callback(drained, nullptr, nullptr);
        pa_operation_unref(drained);
        // The sink (and a tunnel's far end) still holds the last of it.
        while (!stop_ && StreamPlaying() && Clock::now() < deadline && Heard() < written_ &&
               !LastHeard(written_)) {
            connection_->WaitUntil([this] { return stop_; }, Clock::now() + kPollInterval);
        }
    }

    long long HeardFrames() override {
        PulseConnection::Lock lock(*connection_);
        return Heard();
    }

    bool LastSampleHeard(long long end) override {
        PulseConnection::Lock lock(*connection_);
        return LastHeard(end);
    }

    bool Playing() override {
        PulseConnection::Lock lock(*connection_);
        return StreamPlaying();
    }

    void Interrupt() override {
        PulseConnection::Lock lock(*connection_);
        stop_ = true;
        connection_->Signal();
    }

    void Stop() override {
        PulseConnection::Lock lock(*connection_);
        stop_ = true;
        connection_->Signal();
        CloseStream();
    }

private:
    static void Wake(pa_stream*, void* self) {
        static_cast<PulseOutputStream*>(self)->connection_->Signal();
    }

    void CloseStream() {
        if (stream_ == nullptr) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    parlaro::Result NotPlayed() {
        const std::string why = connection_->LastError();
        CloseStream();
        return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                       "No sound output device could be opened (" + why + ").");
    }

    bool StreamPlaying() const {
        return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY &&
               connection_->Alive();
    }

    // The stream's clock (`pa_stream_get_time`), in frames.
    long long Heard() const {
        pa_usec_t time = 0;
        if (stream_ == nullptr || pa_stream_get_time(stream_, &time) < 0) return 0;
        return static_cast<long long>(pa_usec_to_bytes(time, &spec_) / kFrameBytes);
    }

    // Once the server says the stream has taken everything up to `end`, it
    // is heard after what the sink (and a tunnel's far end) held at that
    // moment.
    bool LastHeard(long long end) {
        if (stream_ == nullptr) return false;
        const auto now = Clock::now();
        if (!timing_asked_ && now - timing_asked_at_ > kTimingPeriod) {
            pa_operation* asked = pa_stream_update_timing_info(
                stream_,
                [](pa_stream* stream, int success, void* data) {
                    auto* self = static_cast<PulseOutputStream*>(data);
                    self->timing_asked_ = false;
                    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
                    if (!success || timing == nullptr || timing->read_index_corrupt) return;
                    self->TakeTiming(*timing);
                },
                this);
            if (asked != nullptr) {
                timing_asked_ = true;
                timing_asked_at_ = now;
                pa_operation_unref(asked);
            }
        }
        if (taken_ < end) return false;
        const auto beyond =
            std::chrono::microseconds((taken_ - end) * PA_USEC_PER_SEC / spec_.rate);
        return now >= taken_at_ + held_ - beyond;
    }

    // Only the first answer at each place in the stream counts. A sink
    // that reports the latency it was set up with rather than what it still
    // holds (PipeWire's tunnel) gives the same figure in every answer, so
    // each later answer at the end of the stream would put the moment its
    // last frame is heard further off, for ever.
    void TakeTiming(const pa_timing_info& timing) {
        const long long taken = timing.read_index / static_cast<int64_t>(kFrameBytes);
        if (taken == taken_) return;
        taken_ = taken;
        taken_at_ = Clock::now();
        held_ = std::chrono::microseconds(timing.sink_usec + timing.transport_usec);
    }

    const std::shared_ptr<PulseConnection> connection_;
    pa_stream* stream_ = nullptr;
    const pa_sample_spec spec_;
    bool stop_ = false;
    bool corked_ = true;
    long long written_ = 0;
    // The server's word on the stream, asked for near its end.
    bool timing_asked_ = false;
    Clock::time_point timing_asked_at_;
    long long taken_ = -1;               // frames the sink has taken from the stream
    Clock::time_point taken_at_;         // when it first said so
    std::chrono::microseconds held_{0};  // what the sink held then, not yet heard
};

}  // namespace

// A sink renders as far ahead as its latency: a sound card's or a null
// sink's as configured, at most what a stream asks for; a sink whose
// latency is its own (a tunnel) as it reports it. A prompt sink gives a
// few milliseconds, so the first chime starts at once.
OutputShape ShapeOfSink(const pa_sink_info& sink) {
    OutputShape shape;
    shape.rate = static_cast<int>(sink.sample_spec.rate);
    pa_usec_t ahead =
        (sink.flags & PA_SINK_DYNAMIC_LATENCY) != 0 ? sink.configured_latency : sink.latency;
    if (ahead == 0 || ahead > kSinkLatencyAsked) ahead = kSinkLatencyAsked;
    // One more prebuffer's worth, for what the sink's clock moves on meanwhile.
    ahead += 20 * PA_USEC_PER_MSEC;
    shape.start_frames = static_cast<long long>(ahead * shape.rate / PA_USEC_PER_SEC);
    return shape;
}

parlaro::ResultWith<std::unique_ptr<OutputStream>> OpenPulseOutput(
    std::shared_ptr<PulseConnection> connection, const std::string& name, const std::string& sink,
    const OutputShape& shape) {
    auto stream = std::make_unique<PulseOutputStream>(std::move(connection), shape.rate);
    const parlaro::Result connected = stream->Connect(name, sink);
    if (!connected.ok()) return parlaro::ResultWith<std::unique_ptr<OutputStream>>(connected);
    return std::unique_ptr<OutputStream>(std::move(stream));
}

}  // namespace media
