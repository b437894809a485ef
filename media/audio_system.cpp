// Starts SDL's audio subsystem once for the whole process.
#include "media/audio_system.h"

#include <SDL.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <mutex>
#include <string>

namespace media {

namespace {

// What the sound server says about its default devices.
enum class ServerDefaults { Unknown, Complete, Missing };

struct ServerProbe {
    bool answered = false;
    bool missing = false;  // no default output or no default input at all
    std::string output;    // the default output's name, "" when there is none
    std::string input;     // the default input's name, "" when there is none
};

// SDL 2.26's PulseAudio driver crashes while starting when the server has
// no default output or no default input (it copies the missing name). Ask
// the server first, with a bound on the time, and when a default is missing
// keep SDL away from it: there is then no device to open, which SDL reports
// as usual.
ServerProbe ProbeServer() {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return {};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "parlaro");
    ServerProbe probe;
    bool asked = false;
    if (context != nullptr &&
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!probe.answered && std::chrono::steady_clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            if (state == PA_CONTEXT_READY && !asked) {
                asked = true;
                pa_operation* operation = pa_context_get_server_info(
                    context,
                    [](pa_context*, const pa_server_info* info, void* data) {
                        auto* answer = static_cast<ServerProbe*>(data);
                        answer->answered = true;
                        answer->missing = info == nullptr || info->default_sink_name == nullptr ||
                                          info->default_source_name == nullptr;
                        if (info == nullptr) return;
                        if (info->default_sink_name) answer->output = info->default_sink_name;
                        if (info->default_source_name) answer->input = info->default_source_name;
                    },
                    &probe);
                if (operation != nullptr) pa_operation_unref(operation);
            }
            pa_mainloop_prepare(loop, 50000);  // microseconds
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
        }
        pa_context_disconnect(context);
    }
    if (context != nullptr) pa_context_unref(context);
    pa_mainloop_free(loop);
    return probe;
}

ServerDefaults AskServer() {
    const ServerProbe probe = ProbeServer();
    if (!probe.answered) return ServerDefaults::Unknown;
    return probe.missing ? ServerDefaults::Missing : ServerDefaults::Complete;
}

// "auto_null" is the stand-in output that PipeWire's pulse server (and
// PulseAudio's module-always-sink) names as the default when there is no
// output. With no microphone, both servers name an output's monitor as the
// default input.
bool IsStandInOutput(const std::string& name) {
    return name == "auto_null";
}
bool IsStandInInput(const std::string& name) {
    const std::string monitor = ".monitor";
    return name.size() >= monitor.size() &&
           name.compare(name.size() - monitor.size(), monitor.size(), monitor) == 0;
}

}  // namespace

bool ServerHasDevice(Direction direction) {
    const ServerProbe probe = ProbeServer();
    if (!probe.answered) return true;  // no server to ask: SDL finds out for itself
    if (direction == Direction::Input) return !probe.input.empty() && !IsStandInInput(probe.input);
    return !probe.output.empty() && !IsStandInOutput(probe.output);
}

std::string StartAudio() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        // Without this SDL installs handlers for SIGINT and SIGTERM and the
        // program could no longer be stopped by them.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The sound server shows these names; tests find our streams by them.
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "parlaro");
        if (AskServer() == ServerDefaults::Missing) {
            // ALSA goes through the same server where its plug-in is
            // installed; what it cannot open fails cleanly.
            SDL_SetHint(SDL_HINT_AUDIODRIVER, "alsa");
        }
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            failure =
                std::string("The sound system could not be started (") + SDL_GetError() + ").";
        }
    });
    return failure;
}

}  // namespace media
