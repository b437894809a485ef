// The capture's side of media/input_level.h: each piece of captured audio
// measured as it comes, on the sound server's thread.
#pragma once

#include <cstddef>

namespace media {

// Measures a piece of interleaved samples of `sample_bits` (16 or 32,
// native-endian signed) at `rate` frames a second. Never blocks: it only
// stores the piece's block peaks in atomics.
void MeasureInputPiece(const void* samples, size_t bytes, int sample_bits, int channels, int rate);

}  // namespace media
