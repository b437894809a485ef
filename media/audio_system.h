// Starts SDL's audio subsystem off the caller's thread, bounded in time, and
// starts it afresh when the last start failed or the sound server went away.
#pragma once

#include "media/result.h"

namespace media {

// Starts audio in the background and returns at once (at program start, so
// that the window never waits for the sound server).
void StartAudioSoon();
// Makes sure audio is up, for a recording or a play about to open a device:
// returns at once when it is; otherwise starts it (again, also when SDL
// fell back from the sound server and the server is now there), or waits
// for the start under way, for a few seconds at most. When sound is not up, the
// result is Failure::NoAudio saying why in plain words.
Result StartAudio();
// Tells that a device went away (the sound server stopped or restarted) or
// could not be opened: the next StartAudio starts audio afresh.
void AudioLost();
// Each device opened and closed is told, so that audio is never restarted
// under a device still open.
void DeviceOpened();
void DeviceClosed();

enum class Direction { Input, Output };

// Whether the sound server has a real default device to record from or play
// to. Without one, PipeWire's pulse server names a stand-in ("auto_null",
// or an output's monitor as the input, as PulseAudio does when there is no
// microphone), which opens without complaint and hears or plays nothing.
// True when no sound server answers: then opening the device tells.
bool ServerHasDevice(Direction direction);

}  // namespace media
