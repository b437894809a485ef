// The sound player: one output device kept open, fed by a thread that reads
// and converts each sound block by block while it plays.
#include "media/player.h"

#include "media/audio_system.h"
#include "media/output_latency.h"
#include "media/sound_file.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;

// How long the device may take no audio at all, with audio waiting for it,
// before it is taken for stalled.
constexpr std::chrono::seconds kStallAllowance{3};
// How much converted sound is kept ahead of the device: enough to ride out
// a busy machine, small enough that a sound of any length takes little
// memory.
constexpr double kQueueAheadSeconds = 0.5;
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// The device buffer stays small, so that sound starts at once. For a
// network or slow sink, or one that feeds a pipe, the server is asked to
// hold 200 ms of it: a busy machine would otherwise let a tunnel to another
// server run dry (it lost whole parts with 21 ms), and PipeWire would run a
// pipe sink in steps so short that its reader (Snapcast's server) often
// found the pipe empty and put silence in the rooms' sound.
// SDL 2.26 asks PulseAudio for one device buffer and refills only once it
// is empty; libpulse takes the amount to hold from PULSE_LATENCY_MSEC,
// keeping SDL's refills small.
constexpr int kBufferFrames = 1024;
constexpr char kRemoteLatencyMilliseconds[] = "200";
constexpr double kSlowSinkSeconds = 0.05;

bool NeedsDeepBuffer(const SinkTraits& sink) {
    return sink.remote || sink.feeds_pipe || sink.latency_seconds > kSlowSinkSeconds;
}

constexpr char kDeviceLost[] =
    "The sound output stopped while playing (the sound device or sound server went away).";

// What the feeding thread has handed to the device, shared with a waiting
// play. Positions are frames since the sounds began.
struct Progress {
    std::mutex mutex;  // held while audio is queued, so that a position and
                       // SDL's queue are always read together
    long long queued = 0;
    std::vector<long long> part_ends;  // -1 until a part has been queued whole
    bool failed = false;               // the device refused audio
    std::atomic<bool> stop{false};
};

// Queues the parts of what plays, block by block, keeping up to
// kQueueAheadSeconds of sound ahead of the device. It never takes the
// player's lock, so a stop can wait for its thread.
class Feeder {
public:
    Feeder(SDL_AudioDeviceID device, Uint32 frame_bytes, Uint32 ahead_bytes,
           std::shared_ptr<Progress> progress, std::vector<SoundReader> parts)
        : device_(device),
          frame_bytes_(frame_bytes),
          ahead_bytes_(ahead_bytes),
          progress_(std::move(progress)),
          parts_(std::move(parts)) {}

    // Queues blocks until kQueueAheadSeconds are queued or all is.
    void FillAhead() {
        while (SDL_GetQueuedAudioSize(device_) <= ahead_bytes_ && Step()) {
        }
    }

    // The feeding thread: goes on until every part has been queued, the
    // device stops taking audio or a stop is asked for.
    void Run() {
        for (;;) {
            while (!progress_->stop && SDL_GetQueuedAudioSize(device_) > ahead_bytes_) {
                if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) return;
                std::this_thread::sleep_for(kPollInterval);
            }
            if (progress_->stop || !Step()) return;
        }
    }

private:
    // Queues the next block; returns false when there is nothing more to
    // queue.
    bool Step() {
        while (part_ < parts_.size() && !parts_[part_].Read(&block_)) {
            std::lock_guard<std::mutex> hold(progress_->mutex);
            progress_->part_ends[part_++] = progress_->queued;
        }
        if (part_ == parts_.size()) return false;
        std::lock_guard<std::mutex> hold(progress_->mutex);
        if (SDL_QueueAudio(device_, block_.data(),
                           static_cast<Uint32>(block_.size() * sizeof(float))) != 0) {
            progress_->failed = true;
            return false;
        }
        progress_->queued += static_cast<long long>(block_.size() * sizeof(float)) / frame_bytes_;
        return true;
    }

    SDL_AudioDeviceID device_;
    Uint32 frame_bytes_;
    Uint32 ahead_bytes_;
    std::shared_ptr<Progress> progress_;
    std::vector<SoundReader> parts_;
    size_t part_ = 0;
    std::vector<float> block_;
};

// The output device, opened on first use and kept open: opening one per
// sound would put silence between sounds and cut their ends.
class Output {
public:
    ~Output() { Stop(); }

    // Opens the output device unless it is open; fails (Failure::NoAudio)
    // when there is none.
    Result Ready() {
        if (device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
            // Lost (e.g. the sound server went away): audio starts afresh.
            CloseDevice();
            AudioLost();
        }
        if (device_ != 0) {
            // The server moves an open stream to a new default output with
            // the buffer it had: a stream opened for the local speakers
            // would run dry on a network sink chosen since. Opened afresh
            // when the default output is of another kind now.
            const SinkTraits sink = sink_watch_->Current();
            if (!sink.known || NeedsDeepBuffer(sink) == deep_) return Result{};
            CloseDevice();
        }
        const Result started = StartAudio();
        if (!started.ok()) return Result::Failed(Failure::NoAudio, started.error);
        // A stand-in would play to nobody without complaint.
        if (!ServerHasDevice(Direction::Output)) {
            return Result::Failed(
                Failure::NoAudio,
                "No sound output device could be opened (the sound server has no output).");
        }
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = kBufferFrames;
        want.callback = nullptr;  // sounds are queued by the feeding thread
        // A latency the user set is theirs; ours is set only for this open.
        deep_ = NeedsDeepBuffer(DefaultSinkTraits());
        const bool deep = deep_ && std::getenv("PULSE_LATENCY_MSEC") == nullptr;
        if (deep) setenv("PULSE_LATENCY_MSEC", kRemoteLatencyMilliseconds, 1);
        device_ =
            SDL_OpenAudioDevice(nullptr, 0, &want, &spec_,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (deep) unsetenv("PULSE_LATENCY_MSEC");
        if (device_ == 0) {
            const std::string why = SDL_GetError();
            AudioLost();  // the next play starts audio afresh
            return Result::Failed(Failure::NoAudio,
                                  "No sound output device could be opened (" + why + ").");
        }
        DeviceOpened();
        sink_watch_ = std::make_unique<DefaultSinkWatch>();
        SDL_PauseAudioDevice(device_, 0);  // plays silence while nothing is queued
        return Result{};
    }

    // Stops whatever plays and plays `parts` one after another without a
    // gap; a part that is not open plays nothing. The first half second is
    // queued before it returns, the rest by the feeding thread.
    void Play(std::vector<SoundReader> parts) {
        Stop();
        progress_ = std::make_shared<Progress>();
        progress_->part_ends.assign(parts.size(), -1);
        const Uint32 ahead_bytes =
            static_cast<Uint32>(kQueueAheadSeconds * spec_.freq) * FrameBytes();
        Feeder feeder(device_, FrameBytes(), ahead_bytes, progress_, std::move(parts));
        feeder.FillAhead();
        feeder_ = std::thread([feeder = std::move(feeder)]() mutable {
            feeder.Run();
            SDL_TLSCleanup();  // SDL keeps per-thread state until told
        });
        ++generation_;
    }

    void Stop() {
        if (progress_ != nullptr) progress_->stop = true;
        if (feeder_.joinable()) feeder_.join();
        if (device_ != 0) SDL_ClearQueuedAudio(device_);
        ++generation_;
    }

    // Waits until part `part` of what plays has been heard, unless another
    // play or a stop comes first. Fails when the device was lost or stopped
    // taking audio before that.
    Result WaitUntilHeard(size_t part, std::unique_lock<std::mutex>* lock,
                          const KeepWaiting& keep_waiting) {
        const unsigned long long generation = generation_;
        const SDL_AudioDeviceID device = device_;
        const std::shared_ptr<Progress> progress = progress_;
        const Uint32 frame_bytes = FrameBytes();
        lock->unlock();
        PlaybackLatency latency;  // connected while the sound plays
        bool flowing = true;
        bool wanted = true;
        long long last_taken = -1, overshoot = 0;
        auto moved_at = Clock::now();
        // Frames the device has taken beyond the end of the part (negative
        // while the part is still being taken; the end still unknown: -1).
        auto beyond_end = [&]() -> long long {
            std::lock_guard<std::mutex> hold(progress->mutex);
            const Uint32 waiting_bytes = SDL_GetQueuedAudioSize(device);
            const long long taken = progress->queued - waiting_bytes / frame_bytes;
            const long long end = progress->part_ends[part];
            if (progress->failed) flowing = false;
            if (taken != last_taken || waiting_bytes == 0) moved_at = Clock::now();
            last_taken = taken;
            return end < 0 ? -1 : taken - end;
        };
        for (;;) {
            overshoot = beyond_end();
            if (overshoot >= 0) break;
            if (!flowing || SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING ||
                Clock::now() - moved_at > kStallAllowance) {
                flowing = false;
                break;
            }
            if (keep_waiting && !keep_waiting()) {
                wanted = false;
                break;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        // The last of the part has been handed to the sound server: it is
        // heard once what the server holds before the sink plays it, less
        // what was handed over after it. A server that does not say is
        // given two device buffers, the most SDL and it hold locally.
        auto measured_at = Clock::now();
        const double server_seconds = flowing && wanted ? latency.Seconds(&measured_at) : 0;
        if (server_seconds >= 0) overshoot = std::max(overshoot, beyond_end());
        const double rest_seconds =
            server_seconds >= 0 ? server_seconds - static_cast<double>(overshoot) / spec_.freq
                                : 2.0 * spec_.samples / spec_.freq;
        const auto heard_at = measured_at + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(rest_seconds));
        while (flowing && wanted && Clock::now() < heard_at) {
            if (keep_waiting && !keep_waiting()) wanted = false;
            std::this_thread::sleep_for(
                std::min<Clock::duration>(kPollInterval, heard_at - Clock::now()));
        }
        lock->lock();
        if (generation != generation_ || device != device_) {
            return wanted ? Result{} : Result::Failed(Failure::Stopped, "");  // replaced or stopped
        }
        if (!wanted) {
            Stop();
            return Result::Failed(Failure::Stopped, "");
        }
        if (!flowing) {
            Stop();  // nothing stale plays if the device comes back
            return Result::Failed(Failure::DeviceLost, kDeviceLost);
        }
        return Result{};
    }

    int rate() const { return spec_.freq; }
    int channels() const { return spec_.channels; }

private:
    void CloseDevice() {
        Stop();
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        sink_watch_.reset();
        DeviceClosed();
    }

    Uint32 FrameBytes() const { return static_cast<Uint32>(sizeof(float)) * spec_.channels; }

    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec spec_{};
    bool deep_ = false;  // opened with the buffer of a network or slow sink
    std::unique_ptr<DefaultSinkWatch> sink_watch_;  // while the device is open
    unsigned long long generation_ = 0;
    std::shared_ptr<Progress> progress_;
    std::thread feeder_;
};

std::mutex output_mutex;
Output output;

}  // namespace

Result PlaySound(const std::string& path, PlayMode mode) {
    std::unique_lock<std::mutex> lock(output_mutex);
    const Result ready = output.Ready();
    if (!ready.ok()) return ready;
    std::vector<SoundReader> parts(1);
    const Result opened = parts[0].Open(path, output.rate(), output.channels());
    output.Play(std::move(parts));  // an unreadable file stops the sound before it
    if (!opened.ok()) return opened;
    if (mode == PlayMode::Background) return Result{};
    return output.WaitUntilHeard(0, &lock, KeepWaiting());
}

Result PlayAnnouncement(const std::string& first_chime, const std::string& message,
                        const std::string& second_chime, const KeepWaiting& keep_waiting) {
    std::unique_lock<std::mutex> lock(output_mutex);
    const Result ready = output.Ready();
    if (!ready.ok()) return ready;
    std::vector<SoundReader> parts(3);
    // The message first: when it cannot be played, no chime may go out either.
    const Result opened = parts[1].Open(message, output.rate(), output.channels());
    if (!opened.ok()) return opened;
    // A chime that cannot be read plays as nothing; only the message counts.
    parts[0].Open(first_chime, output.rate(), output.channels());
    parts[2].Open(second_chime, output.rate(), output.channels());
    output.Play(std::move(parts));
    return output.WaitUntilHeard(1, &lock, keep_waiting);
}

void StopSound() {
    std::lock_guard<std::mutex> lock(output_mutex);
    output.Stop();
}

}  // namespace media
