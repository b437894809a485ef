// The sound player: plays WAVE files through one output device that stays
// open, so sounds queued back to back follow each other without a gap.
#pragma once

#include <string>

namespace media {

enum class PlayMode { UntilHeard, Background };

// Plays a WAVE file (any format libsndfile reads). UntilHeard returns once the last sample has been
// heard; Background returns at once. A new play stops a sound still playing. Returns false (and
// plays silence, returning at once) when the file cannot be read or there is no output device.
bool PlaySound(const std::string& path, PlayMode mode);
// first_chime, message, second_chime as one continuous stream with no gap; returns once the message
// has been heard while the second chime plays on. Returns false when the message could not be read
// (a missing chime just plays as silence).
bool PlayAnnouncement(const std::string& first_chime, const std::string& message,
                      const std::string& second_chime);
// Stops whatever is playing (used at exit and by tests).
void StopSound();

}  // namespace media
