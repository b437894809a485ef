// The length of a sound file, from its header.
#include "media/recording_length.h"

#include <sndfile.h>

namespace media {

ResultWith<double> ReadSeconds(const std::string& path) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    if (sound == nullptr) {
        return Result::Failed(Failure::BadFile, "The recording cannot be read: " +
                                                    std::string(sf_strerror(nullptr)) + ".");
    }
    // Opened for reading only: closing it has nothing left to fail.
    static_cast<void>(sf_close(sound));
    if (info.samplerate <= 0) {
        return Result::Failed(Failure::BadFile, "The recording has no sample rate.");
    }
    return static_cast<double>(info.frames) / info.samplerate;
}

}  // namespace media
