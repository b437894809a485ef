// Reads a sound file and converts it to the playback device's format.
#include "media/sound_file.h"

#include <SDL.h>
#include <sndfile.h>
#include <soxr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace media {

namespace {

constexpr float kSampleLimit = 8.0f;

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Opens `path` for reading only if it is a regular file: a named pipe would
// block the open or the reads forever, a device could be read without end.
std::string OpenRegular(const std::string& path, int* fd) {
    *fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) {
        return "The sound file " + Quoted(path) + " cannot be opened: " + std::strerror(errno) +
               ".";
    }
    struct stat status;
    std::string failure;
    if (fstat(*fd, &status) != 0) {
        failure =
            "The sound file " + Quoted(path) + " cannot be read: " + std::strerror(errno) + ".";
    } else if (S_ISDIR(status.st_mode)) {
        failure = Quoted(path) + " is a folder, not a sound file.";
    } else if (!S_ISREG(status.st_mode)) {
        failure = Quoted(path) + " is not an ordinary file and cannot be played.";
    } else if (status.st_size == 0) {
        failure = "The sound file " + Quoted(path) + " is empty.";
    } else if (fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        failure =
            "The sound file " + Quoted(path) + " cannot be read: " + std::strerror(errno) + ".";
    }
    if (!failure.empty()) {
        close(*fd);
        *fd = -1;
    }
    return failure;
}

// Checks what the header says before anything is read.
std::string CheckHeader(const std::string& path, const SF_INFO& info) {
    if (info.samplerate < kMinSoundRate || info.samplerate > kMaxSoundRate) {
        return "The sound file " + Quoted(path) + " says it has " +
               std::to_string(info.samplerate) +
               " samples per second, which cannot be right: it is damaged.";
    }
    if (info.channels < 1) {
        return "The sound file " + Quoted(path) + " says it has no channels: it is damaged.";
    }
    if (info.channels > kMaxSoundChannels) {
        return "The sound file " + Quoted(path) + " has " + std::to_string(info.channels) +
               " channels; at most " + std::to_string(kMaxSoundChannels) + " can be played.";
    }
    return "";
}

std::string TooLong(const std::string& path) {
    return "The sound file " + Quoted(path) + " is too long to be played (the limit is " +
           std::to_string(kMaxSoundSeconds / 60) + " minutes).";
}

bool BeyondLimits(long long frames, const SF_INFO& info) {
    return frames > static_cast<long long>(info.samplerate) * kMaxSoundSeconds ||
           frames * info.channels > kMaxSoundSamples;
}

// Reads the whole sound in blocks, stopping as soon as it goes beyond the
// limits: the length in a header can lie.
std::string ReadAll(const std::string& path, SF_INFO* info, std::vector<float>* samples) {
    samples->clear();
    int fd = -1;
    const std::string failure = OpenRegular(path, &fd);
    if (!failure.empty()) return failure;
    SNDFILE* sound = sf_open_fd(fd, SFM_READ, info, SF_TRUE);  // closes fd
    if (sound == nullptr) {
        return "The sound file " + Quoted(path) + " cannot be read: " + sf_strerror(nullptr) + ".";
    }
    std::string why = CheckHeader(path, *info);
    if (why.empty() && BeyondLimits(info->frames, *info)) why = TooLong(path);
    const sf_count_t block = std::max(1, 65536 / std::max(1, info->channels));
    std::vector<float> chunk(static_cast<size_t>(block) * std::max(1, info->channels));
    long long frames_read = 0;
    while (why.empty()) {
        const sf_count_t frames = sf_readf_float(sound, chunk.data(), block);
        if (frames <= 0) break;
        frames_read += frames;
        if (BeyondLimits(frames_read, *info)) {
            why = TooLong(path);
            break;
        }
        // Float files can hold NaN, infinity or absurd values: played, or
        // resampled (which spreads them and can overflow), they would be
        // noise or worse. NaN becomes silence, the rest is held within
        // kSampleLimit (well beyond full scale, so overs in a float file
        // reach the output as they are).
        const auto end = chunk.begin() + frames * info->channels;
        std::transform(chunk.begin(), end, chunk.begin(), [](float sample) {
            return std::isnan(sample) ? 0.0f : std::clamp(sample, -kSampleLimit, kSampleLimit);
        });
        samples->insert(samples->end(), chunk.begin(), end);
    }
    sf_close(sound);
    if (why.empty() && samples->empty()) {
        why = "The sound file " + Quoted(path) + " holds no sound.";
    }
    if (!why.empty()) samples->clear();
    return why;
}

// SDL converts between channel layouts at one rate exactly, frame for frame.
std::string ConvertChannels(int rate, int from, int to, std::vector<float>* samples) {
    if (from == to || samples->empty()) return "";
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, AUDIO_F32SYS, static_cast<Uint8>(from), rate, AUDIO_F32SYS,
                          static_cast<Uint8>(to), rate) < 0) {
        return std::string("Sound with ") + std::to_string(from) +
               " channels cannot be played: " + SDL_GetError() + ".";
    }
    const size_t frames = samples->size() / from;
    std::vector<float> buffer(samples->size() * cvt.len_mult + 16);
    std::copy(samples->begin(), samples->end(), buffer.begin());
    cvt.buf = reinterpret_cast<Uint8*>(buffer.data());
    cvt.len = static_cast<int>(samples->size() * sizeof(float));
    if (SDL_ConvertAudio(&cvt) != 0) {
        return std::string("The sound could not be converted: ") + SDL_GetError() + ".";
    }
    buffer.resize(frames * to);
    samples->swap(buffer);
    return "";
}

// libsoxr resamples the whole sound in one go, so its length comes out exact
// (SDL's streaming resampler drops the last few hundred frames).
std::string Resample(int from, int to, int channels, std::vector<float>* samples) {
    if (from == to || samples->empty()) return "";
    const size_t in_frames = samples->size() / channels;
    const size_t out_frames =
        static_cast<size_t>(std::llround(static_cast<double>(in_frames) * to / from));
    // Under one frame at the new rate: soxr must not be handed an empty
    // output buffer (it crashes writing to it).
    if (out_frames == 0) {
        samples->clear();
        return "";
    }
    std::vector<float> out(out_frames * channels);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    size_t done = 0;
    const soxr_error_t error = soxr_oneshot(from, to, channels, samples->data(), in_frames, nullptr,
                                            out.data(), out_frames, &done, &io, &quality, nullptr);
    if (error != nullptr) return std::string("The sound could not be resampled: ") + error + ".";
    out.resize(done * channels);
    samples->swap(out);
    return "";
}

}  // namespace

std::string LoadSound(const std::string& path, int rate, int channels,
                      std::vector<float>* samples) {
    SF_INFO info{};
    std::string failure = ReadAll(path, &info, samples);
    if (failure.empty())
        failure = ConvertChannels(info.samplerate, info.channels, channels, samples);
    if (failure.empty()) failure = Resample(info.samplerate, rate, channels, samples);
    if (failure.empty() && samples->empty()) {
        failure = "The sound file " + Quoted(path) + " is too short to be heard.";
    }
    if (!failure.empty()) samples->clear();
    return failure;
}

}  // namespace media
