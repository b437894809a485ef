// The loudest sample of a sound file.
#include "media/level.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace media {

ResultWith<double> ReadPeak(const std::string& path) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    if (sound == nullptr) {
        return Result::Failed(Failure::BadFile, "The recording cannot be read: " +
                                                    std::string(sf_strerror(nullptr)) + ".");
    }
    std::vector<float> block(4096 * static_cast<size_t>(info.channels));
    float loudest = 0;
    for (;;) {
        const sf_count_t frames = sf_readf_float(sound, block.data(), 4096);
        if (frames <= 0) break;
        for (sf_count_t i = 0; i < frames * info.channels; ++i) {
            loudest = std::max(loudest, std::fabs(block[i]));
        }
    }
    // Opened for reading only: closing it has nothing left to fail.
    static_cast<void>(sf_close(sound));
    return static_cast<double>(loudest);
}

}  // namespace media
