// Starts SDL's audio subsystem once for the whole process.
#pragma once

#include <string>

namespace media {

// Starts SDL audio on first use. Returns an empty string on success, or why
// audio is unavailable.
std::string StartAudio();

enum class Direction { Input, Output };

// Whether the sound server has a real default device to record from or play
// to. Without one, PipeWire's pulse server names a stand-in ("auto_null",
// or an output's monitor as the input, as PulseAudio does when there is no
// microphone), which opens without complaint and hears or plays nothing.
// True when no sound server answers: then opening the device tells.
bool ServerHasDevice(Direction direction);

}  // namespace media
