// Starts SDL's audio subsystem once for the whole process.
#include "media/audio_system.h"

#include <SDL.h>

#include <mutex>

namespace media {

std::string StartAudio() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        // Without this SDL installs handlers for SIGINT and SIGTERM and the
        // program could no longer be stopped by them.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The sound server shows these names; tests find our streams by them.
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "parlaro");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            failure =
                std::string("The sound system could not be started (") + SDL_GetError() + ").";
        }
    });
    return failure;
}

}  // namespace media
