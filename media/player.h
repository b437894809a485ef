// The sound player: plays WAVE files through one output device that stays
// open, so sounds queued back to back follow each other without a gap.
#pragma once

#include "media/result.h"

#include <functional>
#include <string>

namespace media {

// Called over and over, every few milliseconds, on the waiting thread while a
// play waits until its sound has been heard (the window keeps itself alive in
// it). Returning false stops the sound at once and ends the wait.
using KeepWaiting = std::function<bool()>;

enum class PlayMode { UntilHeard, Background };

// Plays a WAVE file (any format libsndfile reads, of any length: it is read
// while it plays). UntilHeard returns once the last sample has been heard;
// Background returns at once. A new play stops a sound still playing.
// Returns false (and plays silence, returning at once) when the file cannot
// be read or there is no output device. Files that are not regular files or
// that hold no sound count as unreadable. A wait never outlasts the sound by
// more than a few seconds, even when the device stalls.
bool PlaySound(const std::string& path, PlayMode mode);
// The same, saying in plain words in `why` why it returned false (the file
// cannot be read or holds no sound, there is no output device, or the device
// was lost while playing). `why` may be null.
bool PlaySound(const std::string& path, PlayMode mode, std::string* why);
// first_chime, message, second_chime as one continuous stream with no gap; returns once the message
// has been heard while the second chime plays on. Returns false when the message could not be read
// (a missing chime just plays as silence).
bool PlayAnnouncement(const std::string& first_chime, const std::string& message,
                      const std::string& second_chime);
// The same, saying in plain words in `why` why it returned false: why the
// message could not be read, or that there is no output device, or that the
// device was lost while the message played. `why` may be null.
bool PlayAnnouncement(const std::string& first_chime, const std::string& message,
                      const std::string& second_chime, std::string* why);
// The same, with the message opened and checked before anything is played: a
// message that cannot be played plays nothing at all (Failure::BadFile). While
// it waits, `keep_waiting` is called; when it returns false the sound stops at
// once and the result is Failure::Stopped.
Result PlayAnnouncement(const std::string& first_chime, const std::string& message,
                        const std::string& second_chime, const KeepWaiting& keep_waiting);
// Stops whatever is playing, the closing chime of an announcement included.
void StopSound();

}  // namespace media
