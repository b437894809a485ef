// The length of a sound file, from its header.
#include "media/recording_length.h"

#include "internal/sound_file.h"

namespace media {

// Takes frame count and rate from what OpenSound fills in, without reading samples, and passes on
// its failure unchanged.
parlaro::ResultWith<double> ReadSeconds(const std::string& path) {
    SF_INFO info{};
    const parlaro::ResultWith<OpenedSound> sound = OpenSound(path, &info);
    if (!sound.ok()) return parlaro::ResultWith<double>(sound);
    if (info.samplerate <= 0) {
        return parlaro::Result::Failed(parlaro::Failure::BadFile,
                                       "The recording has no sample rate.");
    }
    // The cast keeps the fraction: 24000 frames at 16000 per second give 1.5, not 1.
    return static_cast<double>(info.frames) / info.samplerate;
}

}  // namespace media
