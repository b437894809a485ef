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

    // Replaces whatever is still queued by `samples`, which continue to play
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
    bool WaitUntilHeard(Uint32 rest, std::unique_lock<std::mutex>* lock) {
        const unsigned long long generation = generation_;
        const SDL_AudioDeviceID device = device_;
        const Uint32 queued = SDL_GetQueuedAudioSize(device);
        const double frame_bytes = static_cast<double>(sizeof(float)) * spec_.channels;
        const auto deadline = std::chrono::steady_clock::now() + kStallAllowance +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(queued / frame_bytes / spec_.freq));
        lock->unlock();
        bool flowing = true;
        while (SDL_GetQueuedAudioSize(device) > rest) {
            if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING ||
                std::chrono::steady_clock::now() > deadline) {
                flowing = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        lock->lock();
        if (generation != generation_ || device != device_) return true;  // replaced or stopped
        if (!flowing) {
            SDL_ClearQueuedAudio(device);  // nothing stale plays if the device comes back
            return false;
        }
        // The last queued buffer is now in SDL's hands and one more may sit in
        // the sound server: two device buffers until it has been heard.
        lock->unlock();
        std::this_thread::sleep_for(
            std::chrono::microseconds(2000000LL * spec_.samples / spec_.freq));
        lock->lock();
        return true;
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
        if (played && mode == PlayMode::UntilHeard && !output.WaitUntilHeard(0, &lock)) {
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
    std::string failure;
    std::unique_lock<std::mutex> lock(output_mutex);
    bool played = output.Ready(&failure);
    if (played) {
        std::vector<std::vector<float>> parts(3);
        // A chime that cannot be read plays as silence; only the message counts.
        LoadSound(first_chime, output.rate(), output.channels(), &parts[0]);
        failure = LoadSound(message, output.rate(), output.channels(), &parts[1]);
        played = failure.empty();
        LoadSound(second_chime, output.rate(), output.channels(), &parts[2]);
        output.Replace(parts);
        if (!output.WaitUntilHeard(static_cast<Uint32>(parts[2].size() * sizeof(float)), &lock) &&
            played) {
            played = false;
            failure = kDeviceLost;
        }
    }
    if (why != nullptr) *why = played ? "" : failure;
    return played;
}

void StopSound() {
    std::lock_guard<std::mutex> lock(output_mutex);
    output.Stop();
}

}  // namespace media
