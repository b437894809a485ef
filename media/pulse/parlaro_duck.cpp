// parlaro-duck: lowers the other playback on the default output while an
// announcement plays, and puts it back afterwards, for the program that
// started it. It is a process of its own so that nothing stays lowered when
// the program ends, however it ends: its standard input then reaches its end,
// and it restores every volume it lowered before it exits.
//
// Lines in on standard input, answered on standard output:
//   "N lower"    -> "N lowered" (or "N failed: why")
//   "N restore"  -> "N restored"
// It says "ready" once connected to the sound server ("failed: why" and
// exits when it cannot be). It exits when the sound server goes away.
// Usage: parlaro-duck [PID]   (PID: whose streams are left alone; the
// parent when not given)
#include "pulse_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

using media::PulseConnection;
using Clock = std::chrono::steady_clock;

// Far enough under an announcement that it is understood over the music.
constexpr double kLoweringDb = -26.0;
// How long the server may take over one command.
constexpr auto kServerBound = std::chrono::seconds(1);
// A volume read back may differ from the one set by rounding (PipeWire keeps
// volumes as floats); an operator's change is larger than this.
constexpr pa_volume_t kSameVolume = PA_VOLUME_NORM / 100;

// Written by the signal handler and by the loop thread when the server goes
// away: makes the command loop stop waiting and end.
int wake_pipe[2] = {-1, -1};

void Wake() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = write(wake_pipe[1], &byte, 1);
}

// Every failure here is the sound server's; the program hears only `why`.
parlaro::FailedResult NoAudio(std::string why) {
    return parlaro::Result::Failed(parlaro::Failure::NoAudio, std::move(why));
}

bool SameVolume(const pa_cvolume& a, const pa_cvolume& b) {
    if (a.channels != b.channels) return false;
    for (unsigned channel = 0; channel < a.channels; ++channel) {
        const pa_volume_t x = a.values[channel], y = b.values[channel];
        if ((x > y ? x - y : y - x) > kSameVolume) return false;
    }
    return true;
}

// The other streams on the default output, lowered and put back. Every
// member is touched with the loop's lock held: by the command loop through a
// PulseConnection::Lock, or by the callbacks on the loop thread.
class Ducker {
public:
    Ducker(PulseConnection& connection, std::string kept_process)
        : connection_(connection), kept_process_(std::move(kept_process)) {}

    // Also follows the connection: when the server goes away, the command
    // loop is woken to end.
    parlaro::Result Subscribe() {
        pa_context* context = connection_.context();
        pa_context_set_state_callback(context, &Ducker::OnContextState, this);
        pa_context_set_subscribe_callback(context, &Ducker::OnEvent, this);
        return connection_.Finish(
            pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr),
            Clock::now() + kServerBound);
    }

    // Returns once the server has taken every lowered volume.
    parlaro::Result Lower() {
        const auto deadline = Clock::now() + kServerBound;
        pa_context* context = connection_.context();
        std::string default_sink;
        const parlaro::Result server = connection_.Finish(
            pa_context_get_server_info(context, &Ducker::OnServer, &default_sink), deadline);
        if (!server.ok()) return NoAudio("no answer about the default output: " + server.error);
        uint32_t sink = PA_INVALID_INDEX;
        // Unanswered, `sink` stays invalid: told just below.
        static_cast<void>(connection_.Finish(
            pa_context_get_sink_info_by_name(context, default_sink.c_str(), &Ducker::OnSink, &sink),
            deadline));
        if (sink == PA_INVALID_INDEX) return NoAudio("no default output");
        // Lowering again while lowered only lowers what is new.
        if (lowered_ && sink != sink_) RestoreAll(deadline);
        lowered_ = true;
        sink_ = sink;
        const parlaro::Result listed = connection_.Finish(
            pa_context_get_sink_input_info_list(context, &Ducker::OnStreamToLower, this), deadline);
        if (!listed.ok()) return NoAudio("no list of the streams: " + listed.error);
        if (!connection_.WaitUntil([this] { return changes_pending_ == 0; }, deadline)) {
            return NoAudio("the server did not take the volumes in time");
        }
        return parlaro::Result{};
    }

    // Puts back every volume still as it was set here; returns once the
    // server has taken them, or at the bound.
    void Restore() {
        lowered_ = false;
        RestoreAll(Clock::now() + kServerBound);
        kinds_.clear();
    }

private:
    // One stream lowered here: its volume before, and the one given to it.
    struct LoweredStream {
        pa_cvolume before;
        pa_cvolume ours;
    };

    void RestoreAll(Clock::time_point deadline) {
        if (lowered_streams_.empty()) return;
        restoring_.swap(lowered_streams_);
        lowered_streams_.clear();
        // Within the bound or not at all: a server that does not answer
        // cannot be told to put anything back.
        static_cast<void>(
            connection_.Finish(pa_context_get_sink_input_info_list(
                                   connection_.context(), &Ducker::OnStreamToRestore, this),
                               deadline));
        connection_.WaitUntil([this] { return changes_pending_ == 0; }, deadline);
        restoring_.clear();
    }

    void SetVolume(uint32_t stream, const pa_cvolume& volume) {
        pa_operation* change = pa_context_set_sink_input_volume(
            connection_.context(), stream, &volume, &Ducker::OnVolumeSet, this);
        if (change == nullptr) return;
        ++changes_pending_;
        pa_operation_unref(change);
    }

    void LowerStream(const pa_sink_input_info& stream) {
        if (!lowered_ || stream.sink != sink_ || !stream.has_volume || !stream.volume_writable ||
            lowered_streams_.count(stream.index) > 0) {
            return;
        }
        const char* process = pa_proplist_gets(stream.proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (process != nullptr && kept_process_ == process) return;
        LoweredStream lowered{stream.volume, stream.volume};
        pa_sw_cvolume_multiply_scalar(&lowered.ours, &stream.volume,
                                      pa_sw_volume_from_dB(kLoweringDb));
        // The server keeps a volume per application or role, and has stored
        // the one set here: a new stream of a kind lowered before (the next
        // track of a player) starts with it, and comes back to the volume
        // that kind had before.
        const char* kind = pa_proplist_gets(stream.proplist, "module-stream-restore.id");
        if (kind != nullptr) {
            const auto known = kinds_.find(kind);
            if (known == kinds_.end()) {
                kinds_[kind] = lowered;
            } else if (known->second.before.channels == stream.volume.channels) {
                lowered = known->second;
            }
        }
        lowered_streams_[stream.index] = lowered;
        if (!SameVolume(stream.volume, lowered.ours)) SetVolume(stream.index, lowered.ours);
    }

    // An operator's own change while lowered wins: only a volume still as
    // set here is put back.
    void RestoreStream(const pa_sink_input_info& stream) {
        const auto found = restoring_.find(stream.index);
        if (found == restoring_.end()) return;
        if (SameVolume(stream.volume, found->second.ours)) {
            SetVolume(stream.index, found->second.before);
        }
    }

    static void OnContextState(pa_context* context, void* self) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) Wake();
        static_cast<Ducker*>(self)->connection_.Signal();
    }

    static void OnEvent(pa_context* context, pa_subscription_event_type_t event, uint32_t index,
                        void* data) {
        auto* self = static_cast<Ducker*>(data);
        if (!self->lowered_) return;
        const auto kind = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->lowered_streams_.erase(index);
            return;
        }
        // New streams, and streams moved onto the output, are lowered too.
        pa_operation* query =
            pa_context_get_sink_input_info(context, index, &Ducker::OnStreamToLower, self);
        if (query != nullptr) pa_operation_unref(query);
    }

    static void OnServer(pa_context*, const pa_server_info* server, void* default_sink) {
        if (server != nullptr && server->default_sink_name != nullptr) {
            *static_cast<std::string*>(default_sink) = server->default_sink_name;
        }
    }

    static void OnSink(pa_context*, const pa_sink_info* sink, int end, void* index) {
        if (!end && sink != nullptr) *static_cast<uint32_t*>(index) = sink->index;
    }

    static void OnStreamToLower(pa_context*, const pa_sink_input_info* stream, int end,
                                void* self) {
        if (!end && stream != nullptr) static_cast<Ducker*>(self)->LowerStream(*stream);
    }

    static void OnStreamToRestore(pa_context*, const pa_sink_input_info* stream, int end,
                                  void* self) {
        if (!end && stream != nullptr) static_cast<Ducker*>(self)->RestoreStream(*stream);
    }

    static void OnVolumeSet(pa_context*, int, void* data) {
        auto* self = static_cast<Ducker*>(data);
        --self->changes_pending_;
        self->connection_.Signal();
    }

    PulseConnection& connection_;
    const std::string kept_process_;
    bool lowered_ = false;
    uint32_t sink_ = PA_INVALID_INDEX;
    std::map<uint32_t, LoweredStream> lowered_streams_;
    std::map<uint32_t, LoweredStream> restoring_;
    // By the server's restore key ("module-stream-restore.id"), while lowered.
    std::map<std::string, LoweredStream> kinds_;
    int changes_pending_ = 0;
};

// Failures go to standard error too: the program only learns that
// lowering did not work, and its log should say why.
void Say(const std::string& line) {
    if (line.find("failed: ") != std::string::npos) {
        std::fprintf(stderr, "parlaro-duck: %s\n", line.c_str());
    }
    const std::string out = line + "\n";
    // The program may be gone: SIGPIPE is ignored, and the answer is lost.
    [[maybe_unused]] const ssize_t ignored = write(STDOUT_FILENO, out.data(), out.size());
}

// Runs one command line; false for one not understood.
bool Obey(const std::string& line, PulseConnection& connection, Ducker& ducker) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    const std::string number = line.substr(0, space), command = line.substr(space + 1);
    PulseConnection::Lock lock(connection);
    if (command == "lower") {
        const parlaro::Result lowered = ducker.Lower();
        Say(number + (lowered.ok() ? " lowered" : " failed: " + lowered.error));
    } else if (command == "restore") {
        ducker.Restore();
        Say(number + " restored");
    } else {
        return false;
    }
    return true;
}

// Reads and runs commands until the input ends, a signal to end comes, or
// the server goes away.
void RunCommands(PulseConnection& connection, Ducker& ducker) {
    std::string pending;
    for (;;) {
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        char chunk[256];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        pending.append(chunk, got);
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!Obey(line, connection, ducker)) {
                std::fprintf(stderr, "parlaro-duck: %s?\n", line.c_str());
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [PID]\n", argv[0]);
        return 2;
    }
    const std::string kept_process = argc == 2 ? argv[1] : std::to_string(getppid());
    // A write to a program that has gone must not end this one before it
    // has put the volumes back.
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction on_end = {};
    on_end.sa_handler = [](int) { Wake(); };
    for (const int ending : {SIGTERM, SIGINT, SIGHUP}) sigaction(ending, &on_end, nullptr);

    const parlaro::ResultWith<std::unique_ptr<PulseConnection>> opened =
        PulseConnection::Open("parlaro-duck");
    if (!opened.ok()) {
        Say("failed: " + opened.error);
        return 1;
    }
    PulseConnection& connection = *opened.value;
    Ducker ducker(connection, kept_process);
    {
        PulseConnection::Lock lock(connection);
        const parlaro::Result subscribed = ducker.Subscribe();
        if (!subscribed.ok()) {
            Say("failed: " + subscribed.error);
            return 1;
        }
    }
    Say("ready");
    RunCommands(connection, ducker);
    PulseConnection::Lock lock(connection);
    if (connection.Alive()) ducker.Restore();
    return 0;
}
