// Reads a sound file of any kind libsndfile knows and converts it exactly
// (no samples lost at either end) to the playback device's rate and channels.
// Anyone can drop files into the working folder, so whatever is there is
// checked first: only regular files are opened, and a sound is refused when
// it is longer or larger than kMaxSoundSeconds of stereo audio at 48 kHz, so
// that no file can make the program take unbounded memory or time.
#pragma once

#include <string>
#include <vector>

namespace media {

// The longest sound that is played, in seconds.
constexpr int kMaxSoundSeconds = 600;
// The most samples (frames times channels) read from one file: as many as
// kMaxSoundSeconds of stereo at 48 kHz.
constexpr long long kMaxSoundSamples = 48000LL * 2 * kMaxSoundSeconds;
// Sample rates a file may have; anything outside is taken for a broken header.
constexpr int kMinSoundRate = 1000;
constexpr int kMaxSoundRate = 768000;
// The most channels that can be mixed down (or up) for the output.
constexpr int kMaxSoundChannels = 8;

// Fills `samples` with interleaved 32-bit float frames at `rate` and
// `channels`. Returns an empty string on success, otherwise why not, in plain
// words; `samples` is then empty. A file that holds no sound at all counts as
// a failure.
std::string LoadSound(const std::string& path, int rate, int channels, std::vector<float>* samples);

}  // namespace media
