// Reads a sound file and converts it to the playback device's format.
#include "media/sound_file.h"

#include <SDL.h>
#include <sndfile.h>
#include <soxr.h>

#include <cmath>

namespace media {

namespace {

std::string ReadAll(const std::string& path, SF_INFO* info, std::vector<float>* samples) {
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, info);
    if (sound == nullptr) {
        return "The sound file \"" + path + "\" cannot be read: " + sf_strerror(nullptr) + ".";
    }
    samples->clear();
    std::vector<float> chunk(4096 * static_cast<size_t>(info->channels));
    for (;;) {
        const sf_count_t frames = sf_readf_float(sound, chunk.data(), 4096);
        if (frames <= 0) break;
        samples->insert(samples->end(), chunk.begin(), chunk.begin() + frames * info->channels);
    }
    sf_close(sound);
    return "";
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
    if (!failure.empty()) samples->clear();
    return failure;
}

}  // namespace media
