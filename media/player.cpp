// The sound player: each play is one stream to the sound server, fed by a
// thread that reads and converts its parts block by block while they play.
#include "media/player.h"

#include "internal/file_name.h"
#include "internal/levelling.h"
#include "internal/message_shaper.h"
#include "internal/music_ducking.h"
#include "internal/pulse_connection.h"
#include "internal/sound_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;

// What every stream plays, at the rate of the sink it goes to (asked of
// the sink before the stream is made): the readers convert each file to it
// exactly, and the server resamples nothing, since its resampler held back
// the end of a sound (see docs/architecture.md).
constexpr int kChannels = 2;
constexpr pa_sample_spec kAskedSpec{PA_SAMPLE_FLOAT32NE, 48000, kChannels};
constexpr size_t kFrameBytes = sizeof(float) * kChannels;

// How long a stream may hear nothing new, with sound still to play, before
// the output is taken for stalled.
constexpr auto kStallAllowance = std::chrono::seconds(3);
// How long the server may take to set a stream up.
constexpr auto kStreamSetUpBound = std::chrono::seconds(2);
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// The longest a wait for sound to be heard goes without a look: it bounds
// how late a stop is seen and how long the waiting window goes unserved.
// Shorter waits cost wake-ups: at 5 ms they took a third of a play's CPU.
constexpr auto kLongestLook = std::chrono::milliseconds(20);
// An announcement's parts; the message is the one levelled.
constexpr size_t kMessagePart = 1;
constexpr auto kGainWaitWithoutChime = std::chrono::milliseconds(100);
constexpr char kClipped[] =
    "The recording was clipped at the microphone: lower the microphone's level in the "
    "sound settings.";
const std::string kWithoutFirstChime = "The announcement went out without its opening chime: ";
const std::string kWithoutSecondChime = "The announcement went out without its closing chime: ";

// How often the server is asked where a stream is, while a wait is near the
// end of what was written.
constexpr auto kTimingPeriod = std::chrono::milliseconds(20);

constexpr char kDeviceLost[] =
    "The sound output stopped while playing (the sound device or sound server went away).";
constexpr char kNoOutput[] =
    "No sound output device could be opened (the sound server has no output).";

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

// What a stream must know of its sink before it is made: the rate to play
// at, and how much the sink may take from it at once, which has to be
// written before it plays (less is an underrun at its first block).
struct OutputShape {
    int rate = static_cast<int>(kAskedSpec.rate);
    long long start_frames = 0;
};

// A sink renders as far ahead as its latency: a sound card's or a null
// sink's as configured, at most what this stream asks for; a sink whose
// latency is its own (a tunnel) as it reports it. A prompt sink gives a
// few milliseconds, so the first chime starts at once.
OutputShape ShapeFor(const pa_sink_info& sink) {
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

// Names PipeWire's pulse server (and PulseAudio's module-always-sink) give a
// stand-in output when there is none: it plays to nobody without complaint.
bool IsStandInOutput(const std::string& name) {
    return name.empty() || name == "auto_null";
}

// A file opened once, so that the reader and anything else that reads it
// (the loudness measurement) read the same file, whatever is put under its
// name meanwhile.
class OpenedFile {
public:
    explicit OpenedFile(const std::string& path)
        : descriptor_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), path_(path) {}
    ~OpenedFile() {
        if (descriptor_ < 0) return;
        ForgetDescriptor(descriptor_);
        close(descriptor_);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // A path for it, named in sentences by the name it was opened by; that
    // name itself when it could not be opened (the reader then says why).
    std::string path() const {
        return descriptor_ < 0 ? path_ : DescriptorPath(descriptor_, path_);
    }

private:
    int descriptor_;
    std::string path_;
};

// The start of `part`, read before its stream is made: `frames` frames, or
// all of it when it is shorter.
Result ReadLead(SoundReader* part, long long frames, std::vector<float>* lead) {
    std::vector<float> block;
    while (static_cast<long long>(lead->size() / kChannels) < frames) {
        const Result read = part->Read(&block);
        if (!read.ok()) return read;
        if (block.empty()) break;
        lead->insert(lead->end(), block.begin(), block.end());
    }
    return Result{};
}

// One play: its stream, the thread that feeds it, and how far it has got.
// Everything below is guarded by the connection's loop lock, but for
// `parts_`, which only the feeding thread touches once it runs.
class Playback {
public:
    Playback(PulseConnection& connection, const OutputShape& shape)
        : connection_(connection),
          spec_{kAskedSpec.format, static_cast<uint32_t>(shape.rate), kChannels},
          start_frames_(shape.start_frames) {}
    ~Playback() { Stop(); }
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Sets the stream up, playing nothing yet. Called with the loop lock
    // held; fails (Failure::NoAudio) when the server will not play it.
    // `sink`: the output to play on; empty for the default one.
    Result Connect(const std::string& name, const std::string& sink) {
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, name.c_str());
        stream_ = pa_stream_new_with_proplist(connection_.context(), name.c_str(), &spec_, nullptr,
                                              properties);
        pa_proplist_free(properties);
        if (stream_ == nullptr) return NotPlayed();
        pa_stream_set_state_callback(stream_, &Playback::Wake, this);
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
        const bool settled = connection_.WaitUntil(
            [this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; },
            Clock::now() + kStreamSetUpBound);
        if (!settled || pa_stream_get_state(stream_) != PA_STREAM_READY) return NotPlayed();
        return Result{};
    }

    // The rate the parts are to be converted to.
    int rate() const { return static_cast<int>(spec_.rate); }

    // Plays `lead`, then `parts` one after another without a gap; `lead` is
    // the start of the first part, read before the stream was made, so that
    // the stream is fed the moment it exists. `levelling`, when given,
    // shapes part kMessagePart. `at_end` is called on the feeding thread
    // once the last sample has been heard, or the play was stopped or
    // failed. Called without the loop lock.
    void Begin(std::vector<float> lead, std::vector<SoundReader> parts,
               std::shared_ptr<Levelling> levelling, std::function<void()> at_end) {
        lead_ = std::move(lead);
        parts_ = std::move(parts);
        levelling_ = std::move(levelling);
        at_end_ = std::move(at_end);
        part_ends_.assign(parts_.size(), -1);
        feeder_ = std::thread(&Playback::Feed, this);
    }

    // Whether its last sample has been heard, or it was stopped or failed.
    // Any thread.
    bool Ended() const { return ended_; }

    // Cuts the sound at once. Called without the loop lock.
    void Stop() {
        {
            PulseConnection::Lock lock(connection_);
            stop_ = true;
            connection_.Signal();
        }
        if (feeder_.joinable()) feeder_.join();
        PulseConnection::Lock lock(connection_);
        CloseStream();
    }

    // Waits until part `part` has been heard, calling `keep_waiting`
    // between looks. Called without the loop lock.
    Result WaitUntilHeard(size_t part, const KeepWaiting& keep_waiting) {
        long long last_heard = -1;
        auto moved_at = Clock::now();
        Clock::duration pause = kLongestLook;
        for (;;) {
            {
                PulseConnection::Lock lock(connection_);
                // A later part that breaks does not cut this one.
                if (!fed_.ok() && fed_part_ <= part) return fed_;
                if (!StreamPlaying()) return Result::Failed(Failure::DeviceLost, kDeviceLost);
                const long long end = part_ends_[part];
                const long long heard = HeardFrames();
                // A part is heard once the stream's clock passes its end. The
                // clock counts what the sink holds as not heard, silence
                // after the stream's end too, so it stands still short of
                // the end of what was written: a part that ends there (the
                // last one, or one with less after it than the sink holds)
                // needs the server's timing.
                const bool clock_still = heard == last_heard || written_ <= end;
                if (end >= 0 && (heard >= end || (clock_still && LastSampleHeard(end)))) {
                    return Result{};
                }
                // Nothing new heard while sound waits to be: the output stalled.
                if (heard != last_heard || written_ <= heard) moved_at = Clock::now();
                last_heard = heard;
                if (Clock::now() - moved_at > kStallAllowance) {
                    return Result::Failed(Failure::DeviceLost, kDeviceLost);
                }
                // Until the part's end is due, but looking often enough.
                pause = kLongestLook;
                if (end >= 0) {
                    const auto due = std::chrono::microseconds((end - heard) * 1000000 / rate());
                    pause = std::clamp<Clock::duration>(due, std::chrono::milliseconds(1),
                                                        kLongestLook);
                }
            }
            if (keep_waiting && !keep_waiting()) return Result::Failed(Failure::Stopped, "");
            std::this_thread::sleep_for(pause);
        }
    }

private:
    static void Wake(pa_stream*, void* self) { static_cast<Playback*>(self)->connection_.Signal(); }

    Result NotPlayed() {
        const std::string why = connection_.LastError();
        CloseStream();
        return Result::Failed(Failure::NoAudio,
                              "No sound output device could be opened (" + why + ").");
    }

    // With the loop lock held.
    bool StreamPlaying() const {
        return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY &&
               connection_.Alive();
    }

    // Frames heard so far at the sink, as the server's timing says (it
    // counts what the sink and a tunnel's far end still hold as not heard).
    long long HeardFrames() const {
        pa_usec_t time = 0;
        if (pa_stream_get_time(stream_, &time) < 0) return 0;
        return static_cast<long long>(pa_usec_to_bytes(time, &spec_) / kFrameBytes);
    }

    // Whether the sink has played frame `end` - 1 when nothing plays after
    // it: the stream's clock then stands still short of it, by the sink's
    // own latency. Once the server says the stream has taken everything up
    // to `end`, it is heard after what the sink (and a tunnel's far end)
    // held at that moment. With the loop lock held.
    bool LastSampleHeard(long long end) {
        const auto now = Clock::now();
        if (!timing_asked_ && now - timing_at_ > kTimingPeriod) {
            pa_operation* asked = pa_stream_update_timing_info(
                stream_,
                [](pa_stream* stream, int success, void* data) {
                    auto* self = static_cast<Playback*>(data);
                    self->timing_asked_ = false;
                    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
                    if (!success || timing == nullptr || timing->read_index_corrupt) return;
                    self->timing_at_ = Clock::now();
                    self->taken_ = timing->read_index / static_cast<int64_t>(kFrameBytes);
                    self->held_ =
                        std::chrono::microseconds(timing->sink_usec + timing->transport_usec);
                },
                this);
            if (asked != nullptr) {
                timing_asked_ = true;
                pa_operation_unref(asked);
            }
        }
        if (taken_ < end) return false;
        const auto beyond = std::chrono::microseconds((taken_ - end) * PA_USEC_PER_SEC / rate());
        return now >= timing_at_ + held_ - beyond;
    }

    // Lets the stream play; with the loop lock held. Best effort: a stream
    // the server no longer plays is told by the waits.
    void Uncork() {
        corked_ = false;
        pa_operation* uncorked = pa_stream_cork(stream_, 0, nullptr, nullptr);
        if (uncorked != nullptr) pa_operation_unref(uncorked);
    }

    void CloseStream() {
        if (stream_ == nullptr) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // The feeding thread. Once played out, the parts' files are let go:
    // a preset replaced after its announcement is not kept alive by it.
    void Feed() {
        FeedParts();
        ended_ = true;
        if (at_end_) at_end_();
        parts_.clear();
        levelling_.reset();
    }

    // Reads each part and writes it as the server asks for it, then waits
    // for the stream to play out.
    void FeedParts() {
        if (!Write(lead_).ok()) return;
        lead_ = std::vector<float>();
        std::vector<float> block, shaped;
        for (size_t part = 0; part < parts_.size(); ++part) {
            std::unique_ptr<MessageShaper> shaper;
            if (levelling_ != nullptr && part == kMessagePart) {
                levelling_->Start();  // if no first chime started it
                shaper = std::make_unique<MessageShaper>(rate(), kChannels,
                                                         levelling_->GainDb(GainDeadline()));
            }
            for (;;) {
                // A part that breaks half-way, or whose file changes under
                // it, ends the play: what goes out must be what was asked.
                const Result read = parts_[part].Read(&block);
                if (!read.ok()) {
                    PulseConnection::Lock lock(connection_);
                    fed_ = read;
                    fed_part_ = part;
                    return;
                }
                if (block.empty()) break;
                if (shaper != nullptr) {
                    shaped.clear();
                    shaper->Push(block, &shaped);
                }
                if (!Write(shaper != nullptr ? shaped : block).ok()) return;
                // Measuring starts once the first block is with the server:
                // reading long files beside the start would delay the first
                // sound on a machine of two cores.
                if (levelling_ != nullptr) levelling_->Start();
            }
            if (shaper != nullptr) {
                shaped.clear();
                shaper->Finish(&shaped);
                if (!Write(shaped).ok()) return;
            }
            PulseConnection::Lock lock(connection_);
            part_ends_[part] = written_;
        }
        PlayOut();
    }

    // How long the message's gain may be waited for: while some of what is
    // already written plays, leaving a margin for the message's first block;
    // a little when nothing is written yet (no first chime), which only
    // starts the sound later.
    Clock::time_point GainDeadline() {
        PulseConnection::Lock lock(connection_);
        if (written_ == 0) return Clock::now() + kGainWaitWithoutChime;
        const double ahead = static_cast<double>(written_ - HeardFrames()) / rate();
        // A quarter of it at most: a server's clock can lag what it has played.
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(std::max(0.0, ahead / 4 - 0.1)));
    }

    // Writes a block as the server makes room for it. Fails with
    // Failure::Stopped when stopped, and with Failure::DeviceLost, kept for
    // WaitUntilHeard to tell, when the server stops taking sound.
    Result Write(const std::vector<float>& block) {
        const auto* data = reinterpret_cast<const uint8_t*>(block.data());
        size_t left = block.size() * sizeof(float);
        PulseConnection::Lock lock(connection_);
        while (left > 0) {
            size_t room = 0;
            const bool ready = connection_.WaitUntil(
                [&] {
                    room = StreamPlaying() ? pa_stream_writable_size(stream_) : 0;
                    return stop_ || !StreamPlaying() || room > 0;
                },
                Clock::now() + kStallAllowance);
            if (stop_) return Result::Failed(Failure::Stopped, "");
            const size_t now = std::min(left, room);
            if (!ready || !StreamPlaying() ||
                pa_stream_write(stream_, data, now, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                fed_ = Result::Failed(Failure::DeviceLost, kDeviceLost);
                return fed_;
            }
            data += now;
            left -= now;
            written_ += static_cast<long long>(now / kFrameBytes);
            if (corked_ && written_ >= start_frames_) Uncork();
        }
        return Result{};
    }

    // Lets the server play what it holds to the end, however little that
    // is, and waits until it has been heard.
    void PlayOut() {
        PulseConnection::Lock lock(connection_);
        if (!StreamPlaying()) return;
        if (corked_) Uncork();  // all of it is shorter than what the sink takes at once
        pa_operation* drained = pa_stream_drain(stream_, nullptr, nullptr);
        const double seconds = static_cast<double>(written_ - HeardFrames()) / rate();
        const auto deadline =
            Clock::now() +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) +
            kStallAllowance;
        if (drained == nullptr) return;
        pa_operation_set_state_callback(
            drained, [](pa_operation*, void* self) { Wake(nullptr, self); }, this);
        connection_.WaitUntil(
            [&] {
                return stop_ || !StreamPlaying() ||
                       pa_operation_get_state(drained) != PA_OPERATION_RUNNING;
            },
            deadline);
        if (pa_operation_get_state(drained) == PA_OPERATION_RUNNING) pa_operation_cancel(drained);
        pa_operation_set_state_callback(drained, nullptr, nullptr);
        pa_operation_unref(drained);
        // The sink (and a tunnel's far end) still holds the last of it.
        while (!stop_ && StreamPlaying() && Clock::now() < deadline && HeardFrames() < written_ &&
               !LastSampleHeard(written_)) {
            connection_.WaitUntil([this] { return stop_; }, Clock::now() + kPollInterval);
        }
    }

    PulseConnection& connection_;
    std::vector<float> lead_;  // the feeding thread's once it runs
    std::vector<SoundReader> parts_;
    std::shared_ptr<Levelling> levelling_;
    std::function<void()> at_end_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_;
    const long long start_frames_;  // written before the stream first plays
    std::thread feeder_;
    bool stop_ = false;
    bool corked_ = true;
    Result fed_;           // why feeding stopped (a part that broke, the server), if it did
    size_t fed_part_ = 0;  // the part being fed then
    std::atomic<bool> ended_{false};  // set by the feeding thread
    long long written_ = 0;
    // The server's latest word on the stream, asked for near its end.
    bool timing_asked_ = false;
    Clock::time_point timing_at_;
    long long taken_ = -1;               // frames the sink has taken from the stream
    std::chrono::microseconds held_{0};  // what the sink held then, not yet heard
    std::vector<long long> part_ends_;   // frames written up to each part's end; -1 until then
};

// Other playback on the output, lowered for announcements. An announcement
// that follows another before its closing chime has ended keeps it lowered:
// only the latest one to lower it puts it back.
class MusicMakesWay {
public:
    void Lower(unsigned long long play) {
        std::lock_guard<std::mutex> lock(mutex_);
        owner_ = play;
        // Best effort: an announcement never waits on it for long, nor fails
        // by it. A lowering that answered late may still be done, so it is
        // put back all the same.
        if (!lowered_) static_cast<void>(ducking_.Lower());
        lowered_ = true;
    }
    // Starts the helper ahead of the first announcement.
    void Prepare() {
        std::lock_guard<std::mutex> lock(mutex_);
        ducking_.Prepare();
    }
    // From the feeding thread of `play`, or whichever thread stops it.
    void Restore(unsigned long long play) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (play != owner_ || !lowered_) return;
        ducking_.Restore();
        lowered_ = false;
    }

private:
    std::mutex mutex_;  // MusicDucking takes one caller at a time
    MusicDucking ducking_;
    unsigned long long owner_ = 0;
    bool lowered_ = false;
};

// The connection to the sound server, made on first use and kept, and the
// play under way.
class Output {
public:
    // Connects unless connected; fails (Failure::NoAudio) when there is no
    // server or it has no output.
    Result Ready() {
        if (connection_ != nullptr) {
            bool alive = false;
            {
                PulseConnection::Lock lock(*connection_);
                alive = connection_->Alive();
            }
            if (!alive) {
                // The server went away: start afresh with the one there now.
                Stop();
                connection_.reset();
            }
        }
        if (connection_ == nullptr) {
            ResultWith<std::unique_ptr<PulseConnection>> opened = PulseConnection::Open("parlaro");
            if (!opened.ok()) return opened;
            connection_ = std::move(opened.value);
        }
        PulseConnection::Lock lock(*connection_);
        if (IsStandInOutput(DefaultSink())) return Result::Failed(Failure::NoAudio, kNoOutput);
        return Result{};
    }

    // What a stream on `sink` (empty: the default output) has to be made
    // with; fails (Failure::NoAudio) when there is no such sink.
    ResultWith<OutputShape> ShapeOf(const std::string& sink) {
        PulseConnection::Lock lock(*connection_);
        struct Asked {
            bool found = false;
            OutputShape shape;
        } asked;
        const Result answered = connection_->Finish(
            pa_context_get_sink_info_by_name(
                connection_->context(), sink.empty() ? "@DEFAULT_SINK@" : sink.c_str(),
                [](pa_context*, const pa_sink_info* info, int, void* data) {
                    if (info == nullptr) return;
                    auto* asked = static_cast<Asked*>(data);
                    asked->found = true;
                    asked->shape = ShapeFor(*info);
                },
                &asked),
            Clock::now() + kStreamSetUpBound);
        if (!answered.ok()) return Result::Failed(Failure::NoAudio, answered.error);
        if (!asked.found) {
            return Result::Failed(Failure::NoAudio, "No sound output device could be opened (" +
                                                        connection_->LastError() + ").");
        }
        return asked.shape;
    }

    // Stops whatever plays and plays `lead`, then `parts`, on a new stream
    // named `name` made on `sink` with `shape`. Everything is ready before
    // the stream is made, so that it is fed at once: a stream that waits
    // empty on a sink that rewinds loses its start on the sink's monitor.
    // An announcement (with `levelling`) on the default output has other
    // playback make way from now until its last sample has been heard.
    Result Play(const std::string& name, const std::string& sink, const OutputShape& shape,
                std::vector<float> lead, std::vector<SoundReader> parts,
                std::shared_ptr<Levelling> levelling = nullptr, bool lower_music = false) {
        const unsigned long long play = ++plays_;
        std::function<void()> at_end;
        if (levelling != nullptr && lower_music) {
            music_.Lower(play);
            at_end = [this, play] { music_.Restore(play); };
        }
        Stop();
        auto made = std::make_shared<Playback>(*connection_, shape);
        Result connected;
        {
            PulseConnection::Lock lock(*connection_);
            connected = made->Connect(name, sink);
        }
        if (!connected.ok()) {
            if (at_end) at_end();
            return connected;
        }
        made->Begin(std::move(lead), std::move(parts), std::move(levelling), std::move(at_end));
        playback_ = std::move(made);
        ++generation_;
        return Result{};
    }

    void PrepareMusic() { music_.Prepare(); }

    bool Playing() const { return playback_ != nullptr && !playback_->Ended(); }

    void Stop() {
        if (playback_ != nullptr) playback_->Stop();
        playback_.reset();
        ++generation_;
    }

    // Waits, with `lock` (the player's) let go meanwhile, until part `part`
    // of what plays has been heard, unless another play or a stop comes
    // first.
    Result WaitUntilHeard(size_t part, std::unique_lock<std::mutex>* lock,
                          const KeepWaiting& keep_waiting) {
        const unsigned long long generation = generation_;
        // A stop or a new play may come while the player's lock is let go:
        // the play stays alive, cut, until this wait has looked at it.
        const std::shared_ptr<Playback> playback = playback_;
        lock->unlock();
        const Result heard = playback->WaitUntilHeard(part, keep_waiting);
        lock->lock();
        if (generation != generation_) {
            return heard.failure == Failure::Stopped ? heard : Result{};  // replaced or stopped
        }
        if (!heard.ok()) Stop();  // nothing stale plays if the output comes back
        return heard;
    }

private:
    // The server's default output, asked with the loop lock held.
    std::string DefaultSink() {
        std::string name;
        // Unanswered, the name stays empty: taken for no output.
        static_cast<void>(connection_->Finish(
            pa_context_get_server_info(
                connection_->context(),
                [](pa_context*, const pa_server_info* info, void* data) {
                    if (info != nullptr && info->default_sink_name != nullptr) {
                        *static_cast<std::string*>(data) = info->default_sink_name;
                    }
                },
                &name),
            Clock::now() + kStreamSetUpBound));
        return name;
    }

    std::unique_ptr<PulseConnection> connection_;
    std::shared_ptr<Playback> playback_;
    unsigned long long generation_ = 0;
    unsigned long long plays_ = 0;
    MusicMakesWay music_;
};

std::mutex output_mutex;
Output output;
std::string announcement_sink;  // guarded by output_mutex

}  // namespace

Result PlaySound(const std::string& path, PlayMode mode) {
    std::unique_lock<std::mutex> lock(output_mutex);
    const Result ready = output.Ready();
    if (!ready.ok()) return ready;
    const ResultWith<OutputShape> shape = output.ShapeOf("");
    if (!shape.ok()) return shape;
    std::vector<SoundReader> parts(1);
    std::vector<float> lead;
    Result opened = parts[0].Open(path, shape.value.rate, kChannels);
    if (opened.ok()) opened = ReadLead(&parts[0], shape.value.start_frames, &lead);
    if (!opened.ok()) {
        output.Stop();  // an unreadable file stops the sound before it
        return opened;
    }
    const Result started = output.Play("Sound", "", shape.value, std::move(lead), std::move(parts));
    if (!started.ok() || mode == PlayMode::Background) return started;
    return output.WaitUntilHeard(0, &lock, KeepWaiting());
}

Result PlayAnnouncement(const std::string& first_chime, const std::string& message,
                        const std::string& second_chime, const KeepWaiting& keep_waiting) {
    std::unique_lock<std::mutex> lock(output_mutex);
    const Result ready = output.Ready();
    if (!ready.ok()) return ready;
    const ResultWith<OutputShape> shape = output.ShapeOf(announcement_sink);
    if (!shape.ok()) return shape;
    const int rate = shape.value.rate;
    std::vector<SoundReader> parts(3);
    // The message first: when it cannot be played, no chime may go out either.
    const OpenedFile message_file(message);
    const Result opened = parts[kMessagePart].Open(message_file.path(), rate, kChannels);
    if (!opened.ok()) return opened;
    // A chime that cannot be played is left out: the message matters more
    // than its frame, and the operator is told.
    std::vector<std::string> notes;
    std::vector<float> lead;
    Result first = parts[0].Open(first_chime, rate, kChannels);
    if (first.ok()) first = ReadLead(&parts[0], shape.value.start_frames, &lead);
    if (!first.ok()) {
        parts[0] = SoundReader();
        lead.clear();
        notes.push_back(kWithoutFirstChime + first.error);
    }
    const Result second = parts[2].Open(second_chime, rate, kChannels);
    if (!second.ok()) notes.push_back(kWithoutSecondChime + second.error);
    auto levelling = std::make_shared<Levelling>(first_chime, message_file.path(), second_chime);
    const Result started =
        output.Play("Announcement", announcement_sink, shape.value, std::move(lead),
                    std::move(parts), levelling, announcement_sink.empty());
    if (!started.ok()) return started;
    const Result heard = output.WaitUntilHeard(kMessagePart, &lock, keep_waiting);
    if (!heard.ok()) return heard;
    // Levelled all the same; the operator can mend it for the next one.
    if (levelling->Clipped()) notes.insert(notes.begin(), kClipped);
    if (notes.empty()) return heard;
    std::string told = notes[0];
    for (size_t note = 1; note < notes.size(); ++note) told += " " + notes[note];
    return Result::Noted(told);
}

void SetAnnouncementSink(const std::string& sink) {
    std::lock_guard<std::mutex> lock(output_mutex);
    announcement_sink = sink;
}

void StopSound() {
    std::lock_guard<std::mutex> lock(output_mutex);
    output.Stop();
}

bool SoundIsPlaying() {
    std::lock_guard<std::mutex> lock(output_mutex);
    return output.Playing();
}

void PreparePlayback() {
    std::lock_guard<std::mutex> lock(output_mutex);
    // A failure is told by the first play, which tries again.
    if (output.Ready().ok()) output.PrepareMusic();
}

}  // namespace media
