// Starts SDL's audio subsystem once for the whole process.
#pragma once

#include <string>

namespace media {

// Starts SDL audio on first use. Returns an empty string on success, or why
// audio is unavailable.
std::string StartAudio();

}  // namespace media
