// Readies the sound at program start, beside the window.
#include "media/audio_system.h"

#include "media/player.h"

#include <thread>

namespace media {

void StartAudioSoon() {
    // Detached: a sound server that keeps the connection waiting holds only
    // this thread, for the connection's bound at most.
    std::thread(PreparePlayback).detach();
}

}  // namespace media
