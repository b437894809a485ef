// The loudest sample of a sound file.
#include "media/level.h"

#include "internal/sound_file.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace media {

// Reads the whole file in blocks of 4096 frames and gives its largest absolute sample over all
// channels, as a linear value and not in dB: 0 for silence.
parlaro::ResultWith<double> ReadPeak(const std::string& path) {
    SF_INFO info{};
    const parlaro::ResultWith<OpenedSound> sound = OpenSound(path, &info);
    if (!sound.ok()) return parlaro::ResultWith<double>(sound);
    std::vector<float> block(4096 * static_cast<size_t>(info.channels));
    float loudest = 0;
    for (;;) {
        const sf_count_t frames = sf_readf_float(sound.value.get(), block.data(), 4096);
        if (frames <= 0) break;
        for (sf_count_t i = 0; i < frames * info.channels; ++i) {
            // A sample of -0.8 counts as 0.8; a NaN compares false inside std::max, so the peak so
            // far stays.
            loudest = std::max(loudest, std::fabs(block[i]));
        }
    }
    return static_cast<double>(loudest);
}

}  // namespace media
