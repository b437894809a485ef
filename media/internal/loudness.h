// How loud a sound is (EBU R128 integrated loudness) and the gain that brings
// the message to the chimes' loudness. Only measures: nothing here changes a
// file or a sound.
#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace media {

struct Measurement {
    std::optional<double> lufs;  // integrated loudness; empty when it cannot be measured
    bool clipped = false;        // full-scale runs found (only looked for when asked)
};

// The loudness the message is brought to stays within these bounds, however
// loud or quiet the chimes measure (see loudness.cpp for why these).
constexpr double kQuietestTargetLufs = -30.0;
constexpr double kLoudestTargetLufs = -14.0;
// The most a message is raised; it may be lowered without limit.
constexpr double kMostGainUpDb = 40.0;

// Reads the sound file at `path` (libsndfile, at its own rate and channels)
// and measures it. The loudness is empty when the file cannot be read, is
// digital silence (or quieter than R128's absolute gate of -70 LUFS) or is
// shorter than one 400 ms gating block, and when `cancel` (may be null) turns
// true meanwhile: it is looked at after every eighth of a second of sound.
// `look_for_clipping`: also look for runs of full-scale samples.
Measurement MeasureFile(const std::string& path, bool look_for_clipping,
                        const std::atomic<bool>* cancel);

// The loudness the message is brought to: from the chimes' loudness (either
// may be empty), bounded; empty when neither chime could be measured.
std::optional<double> TargetLoudness(std::optional<double> first_chime,
                                     std::optional<double> second_chime);

// Gain in dB to apply to a message of `message` LUFS for `target`: 0 when
// either is empty; at most kMostGainUpDb.
double LevellingGainDb(std::optional<double> message, std::optional<double> target);

}  // namespace media
