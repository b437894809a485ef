// Other playback makes way during an announcement: starting parlaro-duck,
// telling it to lower and restore, and ending it.
#include "ducking_helper.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace media {

namespace {

constexpr char kHelperName[] = "parlaro-duck";
// A helper that must start first connects to the server within tens of
// milliseconds here; one already running answers within a few.
constexpr auto kStartBound = std::chrono::milliseconds(500);
constexpr auto kAnswerBound = std::chrono::milliseconds(100);

parlaro::Result NotLowered(const std::string& why) {
    return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                   "Other playback could not be lowered: " + why + ".");
}

std::mutex helper_path_mutex;
std::string helper_path_chosen;

std::string Folder(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

// Beside the running program (the build tree), else in the libexec folder
// installed with it, found from the program's own place so that a package
// installed under another prefix finds it too. None when the program's own
// place cannot be read.
std::optional<std::string> HelperPath() {
    {
        std::lock_guard<std::mutex> lock(helper_path_mutex);
        if (!helper_path_chosen.empty()) return helper_path_chosen;
    }
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) return std::nullopt;
    const std::string folder = Folder(std::string(program, length));
    const std::string beside = folder + kHelperName;
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return folder + PARLARO_BIN_TO_LIBEXEC + "/" + kHelperName;
}

}  // namespace

std::unique_ptr<MusicDucking> MusicDucking::Make() {
    return std::make_unique<DuckingHelper>();
}

void SetDuckingHelperPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(helper_path_mutex);
    helper_path_chosen = path;
}

DuckingHelper::DuckingHelper() = default;

DuckingHelper::~DuckingHelper() {
    Stop();
}

parlaro::Result DuckingHelper::Lower() {
    parlaro::Result sent;
    // A helper that ended (its sound server went away) is started afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (helper_ < 0) {
            const parlaro::Result started = Start();
            if (!started.ok()) return started;
        }
        const std::string number = std::to_string(++last_command_);
        sent = Send(number + " lower");
        if (!sent.ok()) {
            Stop();
            continue;
        }
        const auto deadline = Clock::now() + kAnswerBound;
        for (;;) {
            const std::optional<std::string> line = NextLine(deadline);
            if (!line) return NotLowered("its helper did not answer in time");
            // Answers to earlier commands (a restore, a lower that was late)
            // are passed over.
            if (line->rfind(number + " ", 0) != 0) continue;
            if (*line == number + " lowered") return parlaro::Result{};
            return NotLowered("its helper answered \"" + *line + "\"");
        }
    }
    return sent;
}

void DuckingHelper::Prepare() {
    // One that cannot start now is tried again by the first Lower.
    if (helper_ < 0) static_cast<void>(Start());
}

void DuckingHelper::Restore() {
    // A helper that cannot be told has ended, and put the volumes back as it did.
    if (helper_ >= 0) static_cast<void>(Send(std::to_string(++last_command_) + " restore"));
}

parlaro::Result DuckingHelper::Start() {
    const std::optional<std::string> found = HelperPath();
    if (!found) return NotLowered("its helper cannot be found");
    const std::string& path = *found;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return NotLowered(std::string("its helper cannot be reached: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    // Nothing else of ours stays open in it: a descriptor it kept could
    // hold a file or device of the program's past the program's end.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Its own process group: a Ctrl+C for the program does not end it before
    // it has seen the program end and put the volumes back.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    const std::string kept_process = std::to_string(getpid());
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(kept_process.c_str()),
                    nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (failed != 0) {
        close(ends[0]);
        return NotLowered("its helper " + path + " cannot be started: " + std::strerror(failed));
    }
    helper_ = pid;
    channel_ = ends[0];
    received_.clear();
    // It says "ready", or "failed: why" when it cannot reach the sound server.
    const std::optional<std::string> line = NextLine(Clock::now() + kStartBound);
    if (line == "ready") return parlaro::Result{};
    Stop();
    return NotLowered(line ? "its helper says \"" + *line + "\""
                           : "its helper did not start in time");
}

// Closing our end tells the helper to put the volumes back and end. It is
// not killed (it would leave them lowered), nor waited for here (a server
// that hangs would hold the caller up): a thread of its own collects it.
void DuckingHelper::Stop() {
    if (helper_ < 0) return;
    close(channel_);
    channel_ = -1;
    std::thread([helper = helper_] { waitpid(helper, nullptr, 0); }).detach();
    helper_ = -1;
}

parlaro::Result DuckingHelper::Send(const std::string& command) {
    const std::string line = command + "\n";
    // MSG_NOSIGNAL: a helper that has ended must not end the program by SIGPIPE.
    if (send(channel_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
        static_cast<ssize_t>(line.size())) {
        return parlaro::Result{};
    }
    return NotLowered("its helper has ended");
}

std::optional<std::string> DuckingHelper::NextLine(Clock::time_point deadline) {
    for (;;) {
        const size_t end = received_.find('\n');
        if (end != std::string::npos) {
            const std::string line = received_.substr(0, end);
            received_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) return std::nullopt;
        pollfd answer = {channel_, POLLIN, 0};
        const int ready = poll(&answer, 1, static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[256];
        const ssize_t got = recv(channel_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return std::nullopt;
        received_.append(chunk, got);
    }
}

}  // namespace media
