// Reads a sound file of any kind libsndfile knows and converts it exactly
// (no samples lost at either end) to the playback device's rate and channels.
#pragma once

#include <string>
#include <vector>

namespace media {

// Fills `samples` with interleaved 32-bit float frames at `rate` and
// `channels`. Returns an empty string on success, otherwise why not.
std::string LoadSound(const std::string& path, int rate, int channels, std::vector<float>* samples);

}  // namespace media
