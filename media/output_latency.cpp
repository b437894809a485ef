// Asks the sound server about the default sink and our playback stream.
#include "media/output_latency.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace media {

namespace {

// Long enough for a local or a LAN server; a server slower than this is
// treated as one that does not say.
constexpr auto kAnswerTime = std::chrono::milliseconds(300);

}  // namespace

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
        RunUntil([this] {
            return pa_context_get_state(context) != PA_CONTEXT_CONNECTING &&
                   pa_context_get_state(context) != PA_CONTEXT_AUTHORIZING &&
                   pa_context_get_state(context) != PA_CONTEXT_SETTING_NAME;
        });
    }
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
            pa_mainloop_prepare(loop, 10000);  // microseconds
            pa_mainloop_poll(loop);
            pa_mainloop_dispatch(loop);
        }
        return done();
    }

    // Runs `operation` (started with the answer's address) to its end.
    bool Finish(pa_operation* operation) {
        if (operation == nullptr) return false;
        const bool done = RunUntil(
            [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }
};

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
            if (end != 0 || info == nullptr) return;
            auto* found = static_cast<SinkTraits*>(data);
            found->known = true;
            found->remote = (info->flags & PA_SINK_NETWORK) != 0;
            found->latency_seconds = std::max(info->latency, info->configured_latency) / 1e6;
        },
        &traits));
    return traits;
}

PlaybackLatency::PlaybackLatency() : connection_(std::make_unique<Connection>()) {}
PlaybackLatency::~PlaybackLatency() = default;

// Our stream on this server: the sound it holds and what the sink adds.
struct StreamAnswer {
    std::string pid = std::to_string(getpid());
    double seconds = -1;
};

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
            found->seconds = std::max(found->seconds, (info->buffer_usec + info->sink_usec) / 1e6);
        },
        &answer));
    *measured_at = std::chrono::steady_clock::now();
    if (!done || answer.seconds < 0) return -1;
    return answer.seconds;
}

}  // namespace media
