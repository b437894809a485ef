// The sound player: plays sound files through the sound server; the parts of
// an announcement go out as one stream, back to back, without a gap.
//
// Threads: every call may come from any thread; one play runs at a time (a
// new one stops the one before). The plays block: on the sound server (a few
// seconds at most when it does not answer) and, UntilHeard, until the sound
// has been heard; the program calls them on a worker thread, whose
// keep_waiting reads a stop flag, so that its window never waits. Inside
// keep_waiting only StopSound may be called: the player's lock is let go
// while a play waits, and StopSound from another thread (the program's
// Escape and close) cuts it then; a play cut so may return as one that
// another replaced, which worked, unless keep_waiting said stop.
#pragma once

#include "parlaro/result.h"

#include <functional>
#include <string>

namespace media {

// Called over and over, at least 50 times a second, on the waiting thread while a
// play waits until its sound has been heard. Returning false stops the sound
// at once and ends the wait.
using KeepWaiting = std::function<bool()>;

enum class PlayMode { UntilHeard, Background };

// Plays a sound file (WAVE of any common kind, and the other formats the
// reader knows; of any length: it is read while it plays). UntilHeard returns once the last sample
// has been heard; Background returns at once. A new play stops a sound still playing. Fails
// (playing nothing and returning at once) when the file cannot be read or holds no sound
// (Failure::BadFile; files that are not regular files count as unreadable) or there is no output
// device (Failure::NoAudio), and when the device is lost while the sound plays
// (Failure::DeviceLost). A wait never outlasts the sound by more than a few seconds, even when the
// device stalls.
parlaro::Result PlaySound(const std::string& path, PlayMode mode);
// first_chime, message, second_chime as one continuous stream with no gap;
// returns once the message has been heard while the second chime plays on.
// The message is opened and checked before anything is played: a message
// that cannot be played plays nothing at all (Failure::BadFile); a chime
// that cannot be read plays as silence. While it waits, `keep_waiting` is
// called; when it returns false the sound stops at once and the result is
// Failure::Stopped. The other failures are those of PlaySound.
parlaro::Result PlayAnnouncement(const std::string& first_chime, const std::string& message,
                                 const std::string& second_chime,
                                 const KeepWaiting& keep_waiting = KeepWaiting());
// Where announcements go from now on: the output named `sink`, with other
// playback left as it is (that output carries it lowered already, as the
// rooms' pages' does), or, with "", the default output, other playback on
// it lowered meanwhile.
void SetAnnouncementSink(const std::string& sink);
// Stops whatever is playing, the closing chime of an announcement included.
// Returns once the sound is cut (it waits for the thread that feeds it);
// may be called inside keep_waiting.
void StopSound();
// Whether a sound still goes out: the closing chime of an announcement that
// has returned, or a sound played in the background. Any thread.
bool SoundIsPlaying();
// Connects to the sound server and starts what an announcement needs, so
// that the first play finds it ready; a failure is left for that play to
// tell. Any thread, but it blocks for as long as the server takes to answer
// (a few seconds at most): StartAudioSoon calls it off the GUI thread.
void PreparePlayback();

}  // namespace media
