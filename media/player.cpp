// The sound player: each play is one stream to the sound server, fed by a
// thread that reads and converts its parts block by block while they play.
// What is the sound system's is behind the faces of internal/sound_server.h
// and internal/output_stream.h; what is heard when, and what is played, is
// here.
#include "media/player.h"

#include "internal/file_name.h"
#include "internal/levelling.h"
#include "internal/message_shaper.h"
#include "internal/music_ducking.h"
#include "internal/output_stream.h"
#include "internal/posix_calls.h"
#include "internal/sound_file.h"
#include "internal/sound_server.h"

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

constexpr int kChannels = kOutputChannels;

// How long a stream may hear nothing new, with sound still to play, before
// the output is taken for stalled.
constexpr auto kStallAllowance = std::chrono::seconds(3);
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

constexpr char kDeviceLost[] =
    "The sound output stopped while playing (the sound device or sound server went away).";
constexpr char kNoOutput[] =
    "No sound output device could be opened (the sound server has no output).";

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
parlaro::Result ReadLead(SoundReader* part, long long frames, std::vector<float>* lead) {
    std::vector<float> block;
    while (static_cast<long long>(lead->size() / kChannels) < frames) {
        const parlaro::Result read = part->Read(&block);
        if (!read.ok()) return read;
        if (block.empty()) break;
        lead->insert(lead->end(), block.begin(), block.end());
    }
    return parlaro::Result{};
}

// One play: its stream, the thread that feeds it, and how far it has got.
// What is below `mutex_` is guarded by it; `parts_` and `started_` only the
// feeding thread touches once it runs.
class Playback {
public:
    Playback(std::unique_ptr<OutputStream> stream, const OutputShape& shape)
        : stream_(std::move(stream)), rate_(shape.rate), start_frames_(shape.start_frames) {}
    ~Playback() { Stop(); }
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // The rate the parts are to be converted to.
    int rate() const { return rate_; }

    // Plays `lead`, then `parts` one after another without a gap; `lead` is
    // the start of the first part, read before the stream was made, so that
    // the stream is fed the moment it exists. `levelling`, when given,
    // shapes part kMessagePart. `at_end` is called on the feeding thread
    // once the last sample has been heard, or the play was stopped or
    // failed.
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

    // Cuts the sound once the feeding thread has seen the stop: a play that
    // follows starts as the sound ends, without a gap.
    void Stop() {
        stream_->Interrupt();
        if (feeder_.joinable()) feeder_.join();
        stream_->Stop();
    }

    // Waits until part `part` has been heard, calling `keep_waiting`
    // between looks.
    parlaro::Result WaitUntilHeard(size_t part, const KeepWaiting& keep_waiting) {
        long long last_heard = -1;
        auto moved_at = Clock::now();
        Clock::duration pause = kLongestLook;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // A later part that breaks does not cut this one.
                if (!fed_.ok() && fed_part_ <= part) return fed_;
                if (!stream_->Playing())
                    return parlaro::Result::Failed(parlaro::Failure::DeviceLost, kDeviceLost);
                const long long end = part_ends_[part];
                const long long heard = stream_->HeardFrames();
                // A part is heard once the stream's clock passes its end. The
                // clock counts what the output holds as not heard, silence
                // after the stream's end too, so it stands still short of
                // the end of what was written: a part that ends there (the
                // last one, or one with less after it than the output holds)
                // needs the output's word on when it took the part's end.
                const bool clock_still = heard == last_heard || written_ <= end;
                if (end >= 0 && (heard >= end || (clock_still && stream_->LastSampleHeard(end)))) {
                    return parlaro::Result{};
                }
                // Nothing new heard while sound waits to be: the output stalled.
                if (heard != last_heard || written_ <= heard) moved_at = Clock::now();
                last_heard = heard;
                if (Clock::now() - moved_at > kStallAllowance) {
                    return parlaro::Result::Failed(parlaro::Failure::DeviceLost, kDeviceLost);
                }
                // Until the part's end is due, but looking often enough.
                pause = kLongestLook;
                if (end >= 0) {
                    const auto due = std::chrono::microseconds((end - heard) * 1000000 / rate());
                    pause = std::clamp<Clock::duration>(due, std::chrono::milliseconds(1),
                                                        kLongestLook);
                }
            }
            if (keep_waiting && !keep_waiting())
                return parlaro::Result::Failed(parlaro::Failure::Stopped, "");
            std::this_thread::sleep_for(pause);
        }
    }

private:
    // The feeding thread. Once played out, the parts' files are let go:
    // a preset replaced after its announcement is not kept alive by it.
    void Feed() {
        FeedParts();
        ended_ = true;
        if (at_end_) at_end_();
        parts_.clear();
        levelling_.reset();
    }

    // Reads each part and writes it as the output asks for it, then waits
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
                const parlaro::Result read = parts_[part].Read(&block);
                if (!read.ok()) {
                    std::lock_guard<std::mutex> lock(mutex_);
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
            std::lock_guard<std::mutex> lock(mutex_);
            part_ends_[part] = written_;
        }
        PlayOut();
    }

    // Frames written so far.
    long long Written() {
        std::lock_guard<std::mutex> lock(mutex_);
        return written_;
    }

    // How long the message's gain may be waited for: while some of what is
    // already written plays, leaving a margin for the message's first block;
    // a little when nothing is written yet (no first chime), which only
    // starts the sound later.
    Clock::time_point GainDeadline() {
        const long long written = Written();
        if (written == 0) return Clock::now() + kGainWaitWithoutChime;
        const double ahead = static_cast<double>(written - stream_->HeardFrames()) / rate();
        // A quarter of it at most: a server's clock can lag what it has played.
        return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(std::max(0.0, ahead / 4 - 0.1)));
    }

    // Writes a block as the output makes room for it, and lets the stream
    // play once it holds what the output takes at once. Fails with
    // Failure::Stopped when stopped, and with Failure::DeviceLost, kept for
    // WaitUntilHeard to tell, when the output stops taking sound.
    parlaro::Result Write(const std::vector<float>& block) {
        const float* samples = block.data();
        long long left = static_cast<long long>(block.size() / kChannels);
        while (left > 0) {
            const parlaro::ResultWith<long long> wrote =
                stream_->Write(samples, left, Clock::now() + kStallAllowance);
            if (wrote.failure == parlaro::Failure::Stopped)
                return parlaro::Result::Failed(parlaro::Failure::Stopped, "");
            std::lock_guard<std::mutex> lock(mutex_);
            if (!wrote.ok()) {
                fed_ = parlaro::Result::Failed(parlaro::Failure::DeviceLost, kDeviceLost);
                return fed_;
            }
            samples += wrote.value * kChannels;
            left -= wrote.value;
            written_ += wrote.value;
            if (!started_ && written_ >= start_frames_) {
                started_ = true;
                stream_->Start();
            }
        }
        return parlaro::Result{};
    }

    // Lets the output play what it holds to the end, however little that
    // is, and waits until it has been heard.
    void PlayOut() {
        if (!stream_->Playing()) return;
        if (!started_) {
            started_ = true;
            stream_->Start();  // all of it is shorter than what the output takes at once
        }
        const double seconds = static_cast<double>(Written() - stream_->HeardFrames()) / rate();
        stream_->Drain(
            Clock::now() +
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) +
            kStallAllowance);
    }

    const std::unique_ptr<OutputStream> stream_;
    const int rate_;
    const long long start_frames_;  // written before the stream first plays
    std::vector<float> lead_;       // the feeding thread's once it runs
    std::vector<SoundReader> parts_;
    std::shared_ptr<Levelling> levelling_;
    std::function<void()> at_end_;
    std::thread feeder_;
    bool started_ = false;
    std::atomic<bool> ended_{false};  // set by the feeding thread
    std::mutex mutex_;
    parlaro::Result fed_;  // why feeding stopped (a part that broke, the output), if it did
    size_t fed_part_ = 0;  // the part being fed then
    long long written_ = 0;
    std::vector<long long> part_ends_;  // frames written up to each part's end; -1 until then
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
        if (!lowered_) static_cast<void>(ducking_->Lower());
        lowered_ = true;
    }
    // Makes it ready ahead of the first announcement.
    void Prepare() {
        std::lock_guard<std::mutex> lock(mutex_);
        ducking_->Prepare();
    }
    // From the feeding thread of `play`, or whichever thread stops it.
    void Restore(unsigned long long play) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (play != owner_ || !lowered_) return;
        ducking_->Restore();
        lowered_ = false;
    }

private:
    std::mutex mutex_;  // MusicDucking takes one caller at a time
    const std::unique_ptr<MusicDucking> ducking_ = MusicDucking::Make();
    unsigned long long owner_ = 0;
    bool lowered_ = false;
};

// The connection to the sound server, made on first use and kept, and the
// play under way.
class Output {
public:
    // Connects unless connected; fails (Failure::NoAudio) when there is no
    // server or it has no output.
    parlaro::Result Ready() {
        if (server_ != nullptr && !server_->Alive()) {
            // The server went away: start afresh with the one there now.
            Stop();
            server_.reset();
        }
        if (server_ == nullptr) {
            parlaro::ResultWith<std::unique_ptr<SoundServer>> connected =
                SoundServer::Connect("parlaro");
            if (!connected.ok()) return connected;
            server_ = std::move(connected.value);
        }
        if (!server_->HasOutput())
            return parlaro::Result::Failed(parlaro::Failure::NoAudio, kNoOutput);
        return parlaro::Result{};
    }

    // What a stream on `sink` (empty: the default output) has to be made
    // with; fails (Failure::NoAudio) when there is no such sink.
    parlaro::ResultWith<OutputShape> ShapeOf(const std::string& sink) {
        return server_->ShapeOf(sink);
    }

    // Stops whatever plays and plays `lead`, then `parts`, on a new stream
    // named `name` made on `sink` with `shape`. Everything is ready before
    // the stream is made, so that it is fed at once: a stream that waits
    // empty on a sink that rewinds loses its start on the sink's monitor.
    // An announcement (with `levelling`) on the default output has other
    // playback make way from now until its last sample has been heard.
    parlaro::Result Play(const std::string& name, const std::string& sink, const OutputShape& shape,
                         std::vector<float> lead, std::vector<SoundReader> parts,
                         std::shared_ptr<Levelling> levelling = nullptr, bool lower_music = false) {
        const unsigned long long play = ++plays_;
        std::function<void()> at_end;
        if (levelling != nullptr && lower_music) {
            music_.Lower(play);
            at_end = [this, play] { music_.Restore(play); };
        }
        Stop();
        parlaro::ResultWith<std::unique_ptr<OutputStream>> opened =
            server_->OpenOutput(name, sink, shape);
        if (!opened.ok()) {
            if (at_end) at_end();
            return opened;
        }
        auto made = std::make_shared<Playback>(std::move(opened.value), shape);
        made->Begin(std::move(lead), std::move(parts), std::move(levelling), std::move(at_end));
        playback_ = std::move(made);
        ++generation_;
        return parlaro::Result{};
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
    parlaro::Result WaitUntilHeard(size_t part, std::unique_lock<std::mutex>* lock,
                                   const KeepWaiting& keep_waiting) {
        const unsigned long long generation = generation_;
        // A stop or a new play may come while the player's lock is let go:
        // the play stays alive, cut, until this wait has looked at it.
        const std::shared_ptr<Playback> playback = playback_;
        lock->unlock();
        const parlaro::Result heard = playback->WaitUntilHeard(part, keep_waiting);
        lock->lock();
        if (generation != generation_) {
            return heard.failure == parlaro::Failure::Stopped
                       ? heard
                       : parlaro::Result{};  // replaced or stopped
        }
        if (!heard.ok()) Stop();  // nothing stale plays if the output comes back
        return heard;
    }

private:
    // Before the plays, so that it outlives them: a play that ends puts the
    // music back, on the program's way out too.
    MusicMakesWay music_;
    std::unique_ptr<SoundServer> server_;
    std::shared_ptr<Playback> playback_;
    unsigned long long generation_ = 0;
    unsigned long long plays_ = 0;
};

std::mutex output_mutex;
Output output;
std::string announcement_sink;  // guarded by output_mutex

}  // namespace

parlaro::Result PlaySound(const std::string& path, PlayMode mode) {
    std::unique_lock<std::mutex> lock(output_mutex);
    const parlaro::Result ready = output.Ready();
    if (!ready.ok()) return ready;
    const parlaro::ResultWith<OutputShape> shape = output.ShapeOf("");
    if (!shape.ok()) return shape;
    std::vector<SoundReader> parts(1);
    std::vector<float> lead;
    parlaro::Result opened = parts[0].Open(path, shape.value.rate, kChannels);
    if (opened.ok()) opened = ReadLead(&parts[0], shape.value.start_frames, &lead);
    if (!opened.ok()) {
        output.Stop();  // an unreadable file stops the sound before it
        return opened;
    }
    const parlaro::Result started =
        output.Play("Sound", "", shape.value, std::move(lead), std::move(parts));
    if (!started.ok() || mode == PlayMode::Background) return started;
    return output.WaitUntilHeard(0, &lock, KeepWaiting());
}

parlaro::Result PlayAnnouncement(const std::string& first_chime, const std::string& message,
                                 const std::string& second_chime, const KeepWaiting& keep_waiting) {
    std::unique_lock<std::mutex> lock(output_mutex);
    const parlaro::Result ready = output.Ready();
    if (!ready.ok()) return ready;
    const parlaro::ResultWith<OutputShape> shape = output.ShapeOf(announcement_sink);
    if (!shape.ok()) return shape;
    const int rate = shape.value.rate;
    std::vector<SoundReader> parts(3);
    // The message first: when it cannot be played, no chime may go out either.
    const OpenedFile message_file(message);
    const parlaro::Result opened = parts[kMessagePart].Open(message_file.path(), rate, kChannels);
    if (!opened.ok()) return opened;
    // A chime that cannot be played is left out: the message matters more
    // than its frame, and the operator is told.
    std::vector<std::string> notes;
    std::vector<float> lead;
    parlaro::Result first = parts[0].Open(first_chime, rate, kChannels);
    if (first.ok()) first = ReadLead(&parts[0], shape.value.start_frames, &lead);
    if (!first.ok()) {
        parts[0] = SoundReader();
        lead.clear();
        notes.push_back(kWithoutFirstChime + first.error);
    }
    const parlaro::Result second = parts[2].Open(second_chime, rate, kChannels);
    if (!second.ok()) notes.push_back(kWithoutSecondChime + second.error);
    auto levelling = std::make_shared<Levelling>(first_chime, message_file.path(), second_chime);
    const parlaro::Result started =
        output.Play("Announcement", announcement_sink, shape.value, std::move(lead),
                    std::move(parts), levelling, announcement_sink.empty());
    if (!started.ok()) return started;
    const parlaro::Result heard = output.WaitUntilHeard(kMessagePart, &lock, keep_waiting);
    if (!heard.ok()) return heard;
    // Levelled all the same; the operator can mend it for the next one.
    if (levelling->Clipped()) notes.insert(notes.begin(), kClipped);
    if (notes.empty()) return heard;
    std::string told = notes[0];
    for (size_t note = 1; note < notes.size(); ++note) told += " " + notes[note];
    return parlaro::Result::Noted(told);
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
