// Feeds arbitrary bytes to the sound-file reader the player uses: the bytes
// become a file in memory (a memfd), read through its /proc path as any file
// in the working folder would be.
#include "media/sound_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int MemoryFile() {
    static const int fd = memfd_create("sound", 0);
    if (fd < 0) std::abort();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = MemoryFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<float> samples;
    // The playback device's usual format, stereo at 48 kHz.
    const std::string why = media::LoadSound(path, 48000, 2, &samples);
    // The reader's promise: a reason, or a whole sound of finite samples.
    if (why.empty() == samples.empty() || samples.size() % 2 != 0) std::abort();
    for (const float sample : samples) {
        if (!std::isfinite(sample)) std::abort();
    }
    return 0;
}
