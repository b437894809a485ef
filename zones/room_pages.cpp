// Paging rooms through the sender's mixer: the turn, the page, its end.
#include "zones/room_pages.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace zones {

namespace {

// The mixer runs on this machine and answers within milliseconds.
constexpr auto kAnswerBound = std::chrono::milliseconds(500);
// How long past a page's sound its end may be waited for.
constexpr auto kEndBound = std::chrono::seconds(5);
// The mixer's answers are a word and a few rooms' streams.
constexpr size_t kLongestLine = 4096;
// How often a wait for the turn looks at its caller's keep_waiting.
constexpr auto kSlice = std::chrono::milliseconds(10);

parlaro::FailedResult NotPaged(const std::string& why) {
    return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                   "Snapcast's server does not answer: " + why);
}

// One line from `connection`, or nothing by `deadline`.
std::optional<std::string> ReadLine(int connection, Clock::time_point deadline) {
    std::string line;
    while (Clock::now() < deadline) {
        pollfd answer = {connection, POLLIN, 0};
        const int ready = poll(&answer, 1, 10);
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready <= 0) continue;
        char c;
        const ssize_t got = recv(connection, &c, 1, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return std::nullopt;
        if (c == '\n') return line;
        if (line.size() >= kLongestLine) return std::nullopt;
        line += c;
    }
    return std::nullopt;
}

}  // namespace

std::string RoomsFolder() {
    const char* chosen = std::getenv("PARLARO_ROOMS_FOLDER");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string(runtime != nullptr && *runtime != '\0' ? runtime : "/tmp") +
           "/parlaro-rooms";
}

std::string PageLockFile() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/parlaro-pages.lock";
    return "/tmp/parlaro-pages-" + std::to_string(getuid()) + ".lock";
}

RoomPages::RoomPages(std::string mixer_socket) : socket_path_(std::move(mixer_socket)) {}

RoomPages::~RoomPages() {
    if (ending_.joinable()) ending_.join();
    EndNow();
}

parlaro::ResultWith<std::vector<std::string>> RoomPages::Page(
    const std::vector<std::string>& streams, std::chrono::milliseconds length,
    const std::function<bool()>& keep_waiting, Clock::duration bound) {
    const auto deadline = Clock::now() + bound;
    // Waiting for this program's page before to end, or for another
    // program's, keeps the caller alive and gives up the same way.
    const auto wait_once = [&]() -> std::optional<parlaro::FailedResult> {
        if (keep_waiting && !keep_waiting()) {
            return parlaro::Result::Failed(parlaro::Failure::Stopped,
                                           "The announcement was stopped while it waited for the "
                                           "rooms.");
        }
        if (Clock::now() >= deadline) {
            return parlaro::Result::Failed(parlaro::Failure::Usage,
                                           "Another announcement to the rooms went on too long: "
                                           "nothing was played.");
        }
        std::this_thread::sleep_for(kSlice);
        return std::nullopt;
    };
    while (ending_.joinable() && !ended_) {
        if (const auto gave_up = wait_once()) return *gave_up;
    }
    if (ending_.joinable()) ending_.join();
    EndNow();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path_.size() >= sizeof address.sun_path)
        return NotPaged("its folder's name is too long");
    std::strncpy(address.sun_path, socket_path_.c_str(), sizeof address.sun_path - 1);

    lock_ = open(PageLockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0) {
        return parlaro::Result::Failed(
            parlaro::Failure::NoAudio,
            "The rooms could not be chosen: " + PageLockFile() + ": " + std::strerror(errno));
    }
    while (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        if (const auto gave_up = wait_once()) {
            EndNow();
            return *gave_up;
        }
    }

    connection_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection_ < 0 ||
        connect(connection_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const std::string why = std::strerror(errno);
        EndNow();
        return NotPaged("its mixer " + socket_path_ + ": " + why);
    }
    // Without a length the mixer holds the page for as long as any
    // announcement could last.
    std::string line =
        length.count() >= 0 ? "page for " + std::to_string(length.count()) : std::string("page");
    for (const std::string& stream : streams) line += " " + stream;
    line += "\n";
    const std::optional<std::string> answer =
        send(connection_, line.data(), line.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(line.size())
            ? ReadLine(connection_, Clock::now() + kAnswerBound)
            : std::nullopt;
    std::istringstream words(answer.value_or(""));
    std::string word;
    words >> word;
    if (word != "paged") {
        EndNow();
        return NotPaged("its mixer did not answer");
    }
    std::vector<std::string> unknown;
    while (words >> word) unknown.push_back(word);
    return unknown;
}

void RoomPages::End(std::chrono::milliseconds sound) {
    if (connection_ < 0) return;
    if (ending_.joinable()) ending_.join();
    const std::string line = "end " + std::to_string(sound.count()) + "\n";
    if (send(connection_, line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        EndNow();
        return;
    }
    // The mixer says when; were it to hang, the page would end anyway.
    const auto bound = Clock::now() + sound + kEndBound;
    ended_ = false;
    ending_ = std::thread([this, bound] {
        ReadLine(connection_, bound);
        EndNow();
        ended_ = true;
    });
}

// Closing the connection ends the page; closing the lock lets the next
// program page.
void RoomPages::EndNow() {
    if (connection_ >= 0) close(connection_);
    if (lock_ >= 0) close(lock_);
    connection_ = -1;
    lock_ = -1;
}

}  // namespace zones
