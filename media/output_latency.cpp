// Asks the sound server about the default sink and our playback stream.
#include "media/output_latency.h"

#include <pulse/pulseaudio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

namespace media {

namespace {

// Long enough for a local or a LAN server; a server slower than this is
// treated as one that does not say.
constexpr auto kAnswerTime = std::chrono::milliseconds(300);

// Whether a sink writes into a named pipe: PulseAudio's and PipeWire's pipe
// sinks name it as their device.
bool WritesIntoPipe(const pa_sink_info& sink) {
    // The property may be missing, or name something other than a path (for ALSA, "hw:0"). Only an
    // absolute path is looked up, on this machine's file system, and a path that cannot be
    // examined counts as no pipe.
    const char* device = pa_proplist_gets(sink.proplist, PA_PROP_DEVICE_STRING);
    struct stat found {};
    return device != nullptr && device[0] == '/' && stat(device, &found) == 0 &&
           S_ISFIFO(found.st_mode);
}

// Called from inside the server's callbacks, because the sink's description belongs to the library
// and is gone once the callback returns. The traits hold plain values only, so they outlive it.
SinkTraits TraitsOf(const pa_sink_info& sink) {
    SinkTraits traits;
    traits.known = true;
    traits.remote = (sink.flags & PA_SINK_NETWORK) != 0;
    traits.feeds_pipe = WritesIntoPipe(sink);
    // A sink of dynamic latency reports what its streams ask for, or its
    // most while idle: that says nothing of the sink itself.
    if ((sink.flags & PA_SINK_DYNAMIC_LATENCY) == 0) {
        // The server counts in microseconds: 180000 reported and 150000 configured give 0.18 s.
        // For a dynamic sink the figure stays at its default, 0.
        traits.latency_seconds = std::max(sink.latency, sink.configured_latency) / 1e6;
    }
    return traits;
}

}  // namespace

// A blocking connection without a thread of its own. The loop turns only inside RunUntil, on the
// caller's thread, so callbacks run during a wait and need no lock. When any step of connecting
// fails, ready() stays false and the destructor releases whatever was made.
struct PlaybackLatency::Connection {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;

    // `server`: null for the default server.
    explicit Connection(const char* server = nullptr) {
        loop = pa_mainloop_new();
        if (loop == nullptr) return;
        context = pa_context_new(pa_mainloop_get_api(loop), "parlaro");
        if (context == nullptr ||
            pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return;
        }
        // The wait also ends when the context fails, so a refused connection need not use up the
        // whole time. Whether it succeeded is for ready() to say.
        RunUntil([this] {
            return pa_context_get_state(context) != PA_CONTEXT_CONNECTING &&
                   pa_context_get_state(context) != PA_CONTEXT_AUTHORIZING &&
                   pa_context_get_state(context) != PA_CONTEXT_SETTING_NAME;
        });
    }
    // The context goes first, since it works through the loop's API; the loop must outlive it.
    ~Connection() {
        if (context != nullptr) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop != nullptr) pa_mainloop_free(loop);
    }

    bool ready() const {
        return context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY;
    }

    // Runs the loop until `done` or kAnswerTime has passed; returns `done`.
    template <typename Done>
    bool RunUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // Bounds how long the poll below may sleep. Without it a silent server would hold the
            // poll past the deadline; with it the wait overruns by about 10 ms, plus the time
            // callbacks take.
            pa_mainloop_prepare(loop, 10000);  // microseconds
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
        }
        // Asked once more, so that an answer handled in the last turn still counts.
        return done();
    }

    // Runs `operation` (started with the answer's address) to its end.
    bool Finish(pa_operation* operation) {
        if (operation == nullptr) return false;
        // An operation stops running when it is done or cancelled, so true does not promise that
        // the answer was filled in. Callers look at the answer itself too.
        const bool done = RunUntil(
            [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        // The callback writes to a local variable of the caller. An operation left running could
        // be answered in a later wait, after that variable is gone.
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }
};

// Makes up to three waits in turn, each bounded by kAnswerTime: connecting, the default sink's
// name, then the sink itself. A failure on the way returns the traits as unknown.
SinkTraits DefaultSinkTraits() {
    PlaybackLatency::Connection connection;
    SinkTraits traits;
    if (!connection.ready()) return traits;
    std::string default_sink;
    connection.Finish(pa_context_get_server_info(
        connection.context,
        [](pa_context*, const pa_server_info* info, void* data) {
            if (info != nullptr && info->default_sink_name != nullptr) {
                *static_cast<std::string*>(data) = info->default_sink_name;
            }
        },
        &default_sink));
    if (default_sink.empty()) return traits;
    connection.Finish(pa_context_get_sink_info_by_name(
        connection.context, default_sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int end, void* data) {
            // The list's closing call, or an error, comes with `end` set and no sink; what an
            // earlier call stored must stay.
            if (end != 0 || info == nullptr) return;
            *static_cast<SinkTraits*>(data) = TraitsOf(*info);
        },
        &traits));
    return traits;
}

// Runs in the watch's own loop thread: every callback below does.
struct DefaultSinkWatch::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    mutable std::mutex mutex;
    SinkTraits traits;  // guarded by mutex

    // Replaces all the traits under one lock, so that Current() on another thread cannot see half
    // of an old sink and half of a new one.
    void Set(const SinkTraits& now) {
        std::lock_guard<std::mutex> hold(mutex);
        traits = now;
    }

    // Asks which sink is the default, then what it is.
    void Ask() {
        // Nothing here may wait for an answer: this runs on the loop's thread, which has to return
        // to the loop to receive it. So the second question is asked from the first one's
        // callback.
        pa_operation* asked = pa_context_get_server_info(
            context,
            [](pa_context* context, const pa_server_info* info, void* data) {
                auto* state = static_cast<State*>(data);
                if (info == nullptr || info->default_sink_name == nullptr) {
                    state->Set(SinkTraits{});
                    return;
                }
                pa_operation* described = pa_context_get_sink_info_by_name(
                    context, info->default_sink_name,
                    [](pa_context*, const pa_sink_info* sink, int end, void* data) {
                        if (end != 0 || sink == nullptr) return;
                        static_cast<State*>(data)->Set(TraitsOf(*sink));
                    },
                    data);
                // Gives up only our reference; the request goes on and its callback still comes.
                if (described != nullptr) pa_operation_unref(described);
            },
            this);
        if (asked != nullptr) pa_operation_unref(asked);
    }
};

DefaultSinkWatch::DefaultSinkWatch() : state_(std::make_unique<State>()) {
    State* state = state_.get();
    state->loop = pa_threaded_mainloop_new();
    if (state->loop == nullptr) return;
    state->context = pa_context_new(pa_threaded_mainloop_get_api(state->loop), "parlaro");
    if (state->context == nullptr) return;
    pa_context_set_state_callback(
        state->context,
        [](pa_context* context, void* data) {
            auto* state = static_cast<State*>(data);
            const pa_context_state_t now = pa_context_get_state(context);
            if (now == PA_CONTEXT_READY) {
                pa_context_set_subscribe_callback(
                    context,
                    [](pa_context*, pa_subscription_event_type_t, uint32_t, void* data) {
                        static_cast<State*>(data)->Ask();  // a new default, or a sink changed
                    },
                    data);
                // Subscribed before the first question, so that a change made while it is being
                // answered brings another Ask().
                pa_operation* subscribed = pa_context_subscribe(
                    context,
                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                                        PA_SUBSCRIPTION_MASK_SINK),
                    nullptr, nullptr);
                if (subscribed != nullptr) pa_operation_unref(subscribed);
                state->Ask();
            } else if (!PA_CONTEXT_IS_GOOD(now)) {
                state->Set(SinkTraits{});  // the server went away
            }
        },
        state);
    // Held until both calls are through, so the new thread cannot dispatch events while the
    // connection is still being set up. If connecting fails, the thread is not started.
    pa_threaded_mainloop_lock(state->loop);
    const bool started =
        pa_context_connect(state->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        pa_threaded_mainloop_start(state->loop) >= 0;
    pa_threaded_mainloop_unlock(state->loop);
    if (!started) state->Set(SinkTraits{});
}

DefaultSinkWatch::~DefaultSinkWatch() {
    State* state = state_.get();
    // Stopping joins the loop's thread, so from here on the context can be taken down without the
    // loop's lock. Disconnecting may still call the state callback, on this thread; `state_` is
    // freed only after this body and is there for it.
    if (state->loop != nullptr) pa_threaded_mainloop_stop(state->loop);
    if (state->context != nullptr) {
        pa_context_disconnect(state->context);
        pa_context_unref(state->context);
    }
    if (state->loop != nullptr) pa_threaded_mainloop_free(state->loop);
}

SinkTraits DefaultSinkWatch::Current() const {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->traits;
}

PlaybackLatency::PlaybackLatency() : connection_(std::make_unique<Connection>()) {}
PlaybackLatency::~PlaybackLatency() = default;

// Our stream on this server: the sound it holds and what the sink adds.
struct StreamAnswer {
    std::string pid = std::to_string(getpid());
    // Below any real latency, so the first matching stream replaces it, and a value still negative
    // means that none was found.
    double seconds = -1;
};

// When the connection is not ready, `measured_at` is left as the caller had it; otherwise it is
// set right after the wait, answered or not.
double PlaybackLatency::Seconds(std::chrono::steady_clock::time_point* measured_at) {
    if (!connection_->ready()) return -1;
    StreamAnswer answer;
    const bool done = connection_->Finish(pa_context_get_sink_input_info_list(
        connection_->context,
        [](pa_context*, const pa_sink_input_info* info, int end, void* data) {
            if (end != 0 || info == nullptr) return;
            auto* found = static_cast<StreamAnswer*>(data);
            const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            if (pid == nullptr || found->pid != pid) return;
            // With several streams of this process the slowest counts: 40000 + 25000 microseconds
            // against 30000 in all gives 0.065 s.
            found->seconds = std::max(found->seconds, (info->buffer_usec + info->sink_usec) / 1e6);
        },
        &answer));
    *measured_at = std::chrono::steady_clock::now();
    if (!done || answer.seconds < 0) return -1;
    return answer.seconds;
}

}  // namespace media
