// The sound player: one output device kept open, each sound converted to its
// format and queued.
#include "media/player.h"

#include "media/audio_system.h"
#include "media/sound_file.h"

#include <SDL.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace media {

namespace {

// How much longer than the queued sound a wait may take before the device is
// taken for stalled.
constexpr std::chrono::seconds kStallAllowance{3};
constexpr char kDeviceLost[] =
    "The sound output stopped while playing (the sound device or sound server went away).";

// The output device, opened on first use and kept open: opening one per
// sound would put silence between sounds and cut their ends.
class Output {
public:
    // Returns false when there is no output device, saying why in `why`.
    bool Ready(std::string* why) {
        if (device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
            SDL_CloseAudioDevice(device_);  // lost (e.g. the sound server went away)
            device_ = 0;
        }
        if (device_ != 0) return true;
        const std::string failure = StartAudio();
        if (!failure.empty()) {
            *why = failure;
            return false;
        }
        // A stand-in would play to nobody without complaint.
        if (!ServerHasDevice(Direction::Output)) {
            *why = "No sound output device could be opened (the sound server has no output).";
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        // About 85 ms in the sound server's hands: with 21 ms (1024 frames) a
        // busy machine let it run dry for a buffer or more in the middle of
        // announcements, on PulseAudio now and then and on PipeWire's pulse
        // server in most of them.
        want.samples = 4096;
        want.callback = nullptr;  // sounds are queued
        device_ =
            SDL_OpenAudioDevice(nullptr, 0, &want, &spec_,
                                SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (device_ == 0) {
            *why = std::string("No sound output device could be opened (") + SDL_GetError() + ").";
            return false;
        }
        SDL_PauseAudioDevice(device_, 0);  // plays silence while nothing is queued
        return true;
    }

    // Replaces whatever is still queued by `parts`, which continue to play
    // after it without a gap.
    void Replace(const std::vector<std::vector<float>>& parts) {
        SDL_LockAudioDevice(device_);  // nothing of the old sound slips in between
        SDL_ClearQueuedAudio(device_);
        for (const auto& part : parts) {
            if (!part.empty()) {
                SDL_QueueAudio(device_, part.data(),
                               static_cast<Uint32>(part.size() * sizeof(float)));
            }
        }
        SDL_UnlockAudioDevice(device_);
        ++generation_;
    }

    void Stop() {
        if (device_ == 0) return;
        SDL_ClearQueuedAudio(device_);
        ++generation_;
    }

    // Waits until no more than `rest` bytes are queued and what went before
    // them has been heard, unless another play or a stop comes first. Returns
    // false when the device was lost or stopped taking audio before that: a
    // stalled device is given the length of what is queued and a few seconds
    // more, never longer.
    Result WaitUntilHeard(Uint32 rest, std::unique_lock<std::mutex>* lock,
                          const KeepWaiting& keep_waiting) {
        const unsigned long long generation = generation_;
        const SDL_AudioDeviceID device = device_;
        const Uint32 queued = SDL_GetQueuedAudioSize(device);
        const double frame_bytes = static_cast<double>(sizeof(float)) * spec_.channels;
        const auto deadline = std::chrono::steady_clock::now() + kStallAllowance +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(queued / frame_bytes / spec_.freq));
        lock->unlock();
        bool flowing = true;
        bool wanted = true;
        while (SDL_GetQueuedAudioSize(device) > rest) {
            if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING ||
                std::chrono::steady_clock::now() > deadline) {
                flowing = false;
                break;
            }
            if (keep_waiting && !keep_waiting()) {
                wanted = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The last queued buffer is now in SDL's hands and one more may sit in
        // the sound server: two device buffers until it has been heard.
        const auto heard_at = std::chrono::steady_clock::now() +
                              std::chrono::microseconds(2000000LL * spec_.samples / spec_.freq);
        while (flowing && wanted && std::chrono::steady_clock::now() < heard_at) {
            if (keep_waiting && !keep_waiting()) wanted = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
            SDL_ClearQueuedAudio(device);  // nothing stale plays if the device comes back
            return Result::Failed(Failure::DeviceLost, kDeviceLost);
        }
        return Result{};
    }

    int rate() const { return spec_.freq; }
    int channels() const { return spec_.channels; }

private:
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec spec_{};
    unsigned long long generation_ = 0;
};

std::mutex output_mutex;
Output output;

}  // namespace

bool PlaySound(const std::string& path, PlayMode mode) {
    return PlaySound(path, mode, nullptr);
}

bool PlaySound(const std::string& path, PlayMode mode, std::string* why) {
    std::string failure;
    std::unique_lock<std::mutex> lock(output_mutex);
    bool played = output.Ready(&failure);
    if (played) {
        std::vector<std::vector<float>> parts(1);
        failure = LoadSound(path, output.rate(), output.channels(), &parts[0]);
        played = failure.empty();
        output.Replace(parts);  // an unreadable file plays silence, stopping the sound before it
        if (played && mode == PlayMode::UntilHeard && !output.WaitUntilHeard(0, &lock, {}).ok()) {
            played = false;
            failure = kDeviceLost;
        }
    }
    if (why != nullptr) *why = played ? "" : failure;
    return played;
}

bool PlayAnnouncement(const std::string& first_chime, const std::string& message,
                      const std::string& second_chime) {
    return PlayAnnouncement(first_chime, message, second_chime, nullptr);
}

bool PlayAnnouncement(const std::string& first_chime, const std::string& message,
                      const std::string& second_chime, std::string* why) {
    const Result played = PlayAnnouncement(first_chime, message, second_chime, KeepWaiting());
    if (why != nullptr) *why = played.error;
    return played.ok();
}

Result PlayAnnouncement(const std::string& first_chime, const std::string& message,
                        const std::string& second_chime, const KeepWaiting& keep_waiting) {
    std::string failure;
    std::unique_lock<std::mutex> lock(output_mutex);
    if (!output.Ready(&failure)) return Result::Failed(Failure::NoAudio, failure);
    std::vector<std::vector<float>> parts(3);
    // The message first: when it cannot be played, no chime may go out either.
    failure = LoadSound(message, output.rate(), output.channels(), &parts[1]);
    if (!failure.empty()) return Result::Failed(Failure::BadFile, failure);
    // A chime that cannot be read plays as silence; only the message counts.
    LoadSound(first_chime, output.rate(), output.channels(), &parts[0]);
    LoadSound(second_chime, output.rate(), output.channels(), &parts[2]);
    output.Replace(parts);
    return output.WaitUntilHeard(static_cast<Uint32>(parts[2].size() * sizeof(float)), &lock,
                                 keep_waiting);
}

void StopSound() {
    std::lock_guard<std::mutex> lock(output_mutex);
    output.Stop();
}

}  // namespace media
