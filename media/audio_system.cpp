// Starts SDL's audio subsystem off the caller's thread, bounded in time, and
// starts it afresh when the last start failed or the sound server went away.
#include "media/audio_system.h"

#include <SDL.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace media {

namespace {

// What the sound server says about its default devices. Silent: it was
// still not answering when the probe gave up (SDL would wait for it for ever).
enum class ServerDefaults { Unknown, Complete, Missing, Silent };

struct ServerProbe {
    bool answered = false;
    bool missing = false;  // no default output or no default input at all
    std::string output;    // the default output's name, "" when there is none
    std::string input;     // the default input's name, "" when there is none
    bool silent = false;   // it took the connection and never answered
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
    bool waiting = false;  // the server was still being waited for at the deadline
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
        waiting = !probe.answered && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        pa_context_disconnect(context);
    }
    if (context != nullptr) pa_context_unref(context);
    pa_mainloop_free(loop);
    probe.silent = waiting;
    return probe;
}

ServerDefaults AskServer() {
    const ServerProbe probe = ProbeServer();
    if (!probe.answered) return probe.silent ? ServerDefaults::Silent : ServerDefaults::Unknown;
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

// How long a caller waits for a start under way: the probe's two seconds
// and SDL's own start. A start that takes longer goes on in the background.
constexpr auto kStartWait = std::chrono::seconds(4);
constexpr char kSilentServer[] =
    "The sound server does not answer, so no sound can be played or recorded. "
    "Check that the sound system is running.";
constexpr char kStillStarting[] =
    "The sound system is not ready yet (the sound server is slow to answer). Try again.";

enum class AudioState { Down, Starting, Up, Failed };

// Shared by the starting thread and every caller; all under `mutex`.
struct AudioStart {
    std::mutex mutex;
    std::condition_variable changed;
    AudioState state = AudioState::Down;
    std::string failure;       // why the last start failed
    bool sdl_started = false;  // SDL's audio is initialised (rightly or not)
    bool lost = false;         // a device went away since the last start
    int open_devices = 0;      // SDL's audio is restarted only when none is open
};

// Never destroyed: a start still running when the program ends must not
// find it gone.
AudioStart& audio = *new AudioStart;

// The sound server is not the one SDL went to at the last start: SDL then
// fell back to another driver (no server yet, or one without defaults) and
// may since have a server to use. SDL_AUDIODRIVER set by the user is kept.
bool ServerMayHaveComeBack() {
    const char* driver = SDL_GetCurrentAudioDriver();
    return std::getenv("SDL_AUDIODRIVER") == nullptr &&
           (driver == nullptr || std::strcmp(driver, "pulseaudio") != 0);
}

// Runs on a thread of its own: SDL's start can block for as long as the
// sound server keeps it waiting.
void Start() {
    const ServerDefaults server = AskServer();
    bool restart = false;
    {
        std::lock_guard<std::mutex> lock(audio.mutex);
        restart = audio.sdl_started;
    }
    std::string failure;
    if (server == ServerDefaults::Silent) {
        failure = kSilentServer;
    } else {
        if (restart) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // Without this SDL installs handlers for SIGINT and SIGTERM and the
        // program could no longer be stopped by them.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The sound server shows these names; tests find our streams by them.
        SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "parlaro");
        if (server == ServerDefaults::Missing) {
            // ALSA goes through the same server where its plug-in is
            // installed; what it cannot open fails cleanly.
            SDL_SetHint(SDL_HINT_AUDIODRIVER, "alsa");
        } else {
            SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        }
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            failure =
                std::string("The sound system could not be started (") + SDL_GetError() + ").";
        }
    }
    std::lock_guard<std::mutex> lock(audio.mutex);
    audio.sdl_started = failure.empty() || (restart && server == ServerDefaults::Silent);
    audio.failure = failure;
    audio.state = failure.empty() ? AudioState::Up : AudioState::Failed;
    audio.changed.notify_all();
    SDL_TLSCleanup();  // SDL keeps per-thread state (its error text) until told
}

// Starts a start unless one is under way. Called with `audio.mutex` held.
void BeginStart() {
    if (audio.state == AudioState::Starting) return;
    audio.state = AudioState::Starting;
    audio.lost = false;
    std::thread(Start).detach();
}

}  // namespace

bool ServerHasDevice(Direction direction) {
    const ServerProbe probe = ProbeServer();
    if (!probe.answered) return true;  // no server to ask: SDL finds out for itself
    if (direction == Direction::Input) return !probe.input.empty() && !IsStandInInput(probe.input);
    return !probe.output.empty() && !IsStandInOutput(probe.output);
}

void StartAudioSoon() {
    std::lock_guard<std::mutex> lock(audio.mutex);
    if (audio.state == AudioState::Down) BeginStart();
}

Result StartAudio() {
    std::unique_lock<std::mutex> lock(audio.mutex);
    if (audio.state == AudioState::Down || audio.state == AudioState::Failed) {
        BeginStart();
    } else if (audio.state == AudioState::Up && audio.open_devices == 0 &&
               (audio.lost ||
                (ServerMayHaveComeBack() && AskServer() == ServerDefaults::Complete))) {
        BeginStart();
    }
    if (!audio.changed.wait_for(lock, kStartWait,
                                [] { return audio.state != AudioState::Starting; })) {
        return Result::Failed(Failure::NoAudio, kStillStarting);
    }
    if (audio.state != AudioState::Up) return Result::Failed(Failure::NoAudio, audio.failure);
    return Result{};
}

void AudioLost() {
    std::lock_guard<std::mutex> lock(audio.mutex);
    audio.lost = true;
}

void DeviceOpened() {
    std::lock_guard<std::mutex> lock(audio.mutex);
    ++audio.open_devices;
}

void DeviceClosed() {
    std::lock_guard<std::mutex> lock(audio.mutex);
    --audio.open_devices;
}

}  // namespace media
