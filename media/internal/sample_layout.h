// The format of a recording: samples per second, channels, bits per sample.
#pragma once

namespace media {

struct SampleLayout {
    int rate = 16000;
    int channels = 1;
    int bits = 16;  // 8, 16 or 32 bits per sample in the file
};

}  // namespace media
