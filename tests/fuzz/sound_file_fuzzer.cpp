// Feeds arbitrary bytes to the sound-file reader the player uses: the bytes
// become a file in memory (a memfd), read through its /proc path as any file
// in the working folder would be.
#include "internal/sound_file.h"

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
    // The playback device's usual format, stereo at 48 kHz.
    media::SoundReader reader;
    const std::string why = reader.Open(path, 48000, 2).error;
    // The reader's promise: a reason, or a sound of finite samples in small
    // blocks, of which a bounded start (ten minutes) is read here: a small
    // compressed input may hold hours of sound.
    std::vector<float> block;
    long long samples = 0;
    while (why.empty() && samples < 48000LL * 2 * 600 && reader.Read(&block).ok() &&
           !block.empty()) {
        if (block.empty() || block.size() % 2 != 0 || block.size() > 2 * 48000 * 2) std::abort();
        for (const float sample : block) {
            if (!std::isfinite(sample)) std::abort();
        }
        samples += static_cast<long long>(block.size());
    }
    if (why.empty() && samples == 0) std::abort();
    return 0;
}
