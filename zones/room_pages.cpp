// Starting parlaro-page-rooms, telling it to page and restore, and ending it.
#include "zones/room_pages.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace zones {

namespace {

constexpr char kHelperName[] = "parlaro-page-rooms";
constexpr auto kStartBound = std::chrono::milliseconds(500);
// How often a wait looks at its caller's keep_waiting.
constexpr int kSliceMs = 10;

media::FailedResult NotPaged(const std::string& why) {
    return media::Result::Failed(media::Failure::NoAudio, "The rooms could not be chosen: " + why);
}

std::mutex helper_path_mutex;
std::string helper_path_chosen;

// Beside the running program (the build tree), else in the libexec folder.
std::string HelperPath() {
    {
        std::lock_guard<std::mutex> lock(helper_path_mutex);
        if (!helper_path_chosen.empty()) return helper_path_chosen;
    }
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) return "";
    const std::string path(program, length);
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    const std::string beside = folder + kHelperName;
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return folder + PARLARO_BIN_TO_LIBEXEC + "/" + kHelperName;
}

}  // namespace

void SetPageHelperPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(helper_path_mutex);
    helper_path_chosen = path;
}

std::string PageLockFile() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/parlaro-pages.lock";
    return "/tmp/parlaro-pages-" + std::to_string(getuid()) + ".lock";
}

RoomPages::RoomPages(int control_port) : control_port_(control_port) {}

RoomPages::~RoomPages() {
    Stop();
}

media::ResultWith<std::vector<std::string>> RoomPages::Page(
    const std::vector<std::string>& groups, const std::function<bool()>& keep_waiting,
    Clock::duration bound) {
    if (helper_ < 0) {
        const media::Result started = Start();
        if (!started.ok()) return media::ResultWith<std::vector<std::string>>(started);
    }
    std::string line = "page";
    for (const std::string& group : groups) line += " " + group;
    line += "\n";
    if (send(channel_, line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        Stop();
        return NotPaged("its helper has ended");
    }
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const std::optional<std::string> answer = NextLine(deadline, keep_waiting);
        if (!answer) {
            // Still waiting its turn, or the server hangs: ending the helper
            // puts back whatever it has switched by now.
            Stop();
            return NotPaged("another page went on too long, or Snapcast did not answer");
        }
        if (*answer == "restored") continue;  // the page before this one
        if (answer->rfind("failed: ", 0) == 0) return NotPaged(answer->substr(8));
        std::istringstream words(*answer);
        std::string word;
        words >> word;
        if (word != "paged") continue;
        std::vector<std::string> missed;
        while (words >> word) missed.push_back(word);
        return missed;
    }
}

void RoomPages::Restore(std::chrono::milliseconds after) {
    if (helper_ < 0) return;
    const std::string line = "restore " + std::to_string(after.count()) + "\n";
    // A helper that cannot be told has ended and put the rooms back already.
    if (send(channel_, line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        Stop();
    }
}

media::Result RoomPages::Start() {
    const std::string path = HelperPath();
    if (path.empty()) return NotPaged("its helper cannot be found");
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return NotPaged(std::string("its helper cannot be reached: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Its own process group, as parlaro-duck: a Ctrl+C for the program
    // does not end it before it has put the rooms back.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    const std::string port = std::to_string(control_port_);
    const std::string lock_file = PageLockFile();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(port.c_str()),
                    const_cast<char*>(lock_file.c_str()), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (failed != 0) {
        close(ends[0]);
        return NotPaged("its helper " + path + " cannot be started: " + std::strerror(failed));
    }
    helper_ = pid;
    channel_ = ends[0];
    received_.clear();
    const std::optional<std::string> line = NextLine(Clock::now() + kStartBound, nullptr);
    if (line == "ready") return media::Result{};
    Stop();
    return NotPaged("its helper did not start");
}

// Closing our end tells the helper to put the rooms back and end; a thread
// of its own collects it, so a server that hangs holds no one up.
void RoomPages::Stop() {
    if (helper_ < 0) return;
    close(channel_);
    channel_ = -1;
    std::thread([helper = helper_] { waitpid(helper, nullptr, 0); }).detach();
    helper_ = -1;
}

std::optional<std::string> RoomPages::NextLine(Clock::time_point deadline,
                                               const std::function<bool()>& keep_waiting) {
    for (;;) {
        const size_t end = received_.find('\n');
        if (end != std::string::npos) {
            const std::string line = received_.substr(0, end);
            received_.erase(0, end + 1);
            return line;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        if (keep_waiting && !keep_waiting()) return std::nullopt;
        pollfd answer = {channel_, POLLIN, 0};
        const int ready = poll(&answer, 1, kSliceMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::nullopt;
        if (ready == 0) continue;
        char chunk[256];
        const ssize_t got = recv(channel_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return std::nullopt;
        received_.append(chunk, got);
    }
}

}  // namespace zones
