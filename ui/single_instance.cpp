// single_instance.cpp: a local socket, named after the user and the working
// folder, says who works there and carries a later start's request to come
// forward. It is abstract (no file, so any folder on any file system will do,
// even a read-only one) and goes with its process, however that ends.
#include "ui/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <wx/app.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

const char kRequest[] = "forward\n";
const char kCameForward[] = "yes\n";
const char kStaysHidden[] = "no\n";
// How long a later start waits for the running program to answer.
constexpr int kAnswerMs = 3000;

// How often a start that finds the name taken tries to reach its holder,
// which may be between taking the name and listening, or just ending.
constexpr int kReachTries = 20;

enum class Answer { CameForward, StaysHidden, NotReached, Stranger };

sockaddr_un AddressOf(const struct stat& folder, socklen_t* length) {
    const std::string name = "parlaro-" + std::to_string(getuid()) + "-" +
                             std::to_string(folder.st_dev) + "-" + std::to_string(folder.st_ino);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// Only a program of the same user may be asked or may ask.
bool SameUser(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// Answers later starts for the rest of the process's life.
void Serve(int listener, std::function<bool()> bring_forward) {
    for (;;) {
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Later starts then get no answer, and say that this one stays hidden.
            return;
        }
        char request[sizeof kRequest] = {};
        pollfd ready{peer, POLLIN, 0};
        if (SameUser(peer) && poll(&ready, 1, kAnswerMs) == 1 &&
            recv(peer, request, sizeof request - 1, 0) > 0 && std::strcmp(request, kRequest) == 0) {
            auto done = std::make_shared<std::promise<bool>>();
            std::future<bool> came = done->get_future();
            wxTheApp->CallAfter([done, bring_forward] { done->set_value(bring_forward()); });
            const bool forward =
                came.wait_for(std::chrono::milliseconds(kAnswerMs)) == std::future_status::ready &&
                came.get();
            const char* answer = forward ? kCameForward : kStaysHidden;
            // An asker that hears nothing takes it as "stays hidden": nothing to retry.
            send(peer, answer, std::strlen(answer), MSG_NOSIGNAL);
        }
        close(peer);
    }
}

Answer AskOther(const sockaddr_un& address, socklen_t length) {
    const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (other < 0) return Answer::NotReached;
    Answer answer = Answer::NotReached;
    char reply[8] = {};
    pollfd ready{other, POLLIN, 0};
    if (connect(other, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        answer = Answer::NotReached;
    } else if (!SameUser(other)) {
        answer = Answer::Stranger;
    } else if (send(other, kRequest, std::strlen(kRequest), MSG_NOSIGNAL) > 0 &&
               poll(&ready, 1, kAnswerMs + 500) == 1 &&
               recv(other, reply, sizeof reply - 1, 0) > 0) {
        answer = std::strcmp(reply, kCameForward) == 0 ? Answer::CameForward : Answer::StaysHidden;
    } else {
        answer = Answer::StaysHidden;  // it is there but does not answer
    }
    close(other);
    return answer;
}

}  // namespace

// A claim that cannot be made (no socket, no listening) counts as Ours: the
// program then runs unguarded rather than not at all.
FolderClaim ClaimWorkingFolder(std::function<bool()> bring_forward) {
    struct stat folder;
    if (stat(".", &folder) != 0) return FolderClaim::Ours;  // the first recording will say why
    socklen_t length = 0;
    const sockaddr_un address = AddressOf(folder, &length);
    for (int tries = 0; tries < kReachTries; ++tries) {
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return FolderClaim::Ours;
        if (bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            if (listen(listener, 4) == 0) {
                std::thread(Serve, listener, std::move(bring_forward)).detach();
            } else {
                close(listener);
            }
            return FolderClaim::Ours;
        }
        const int error = errno;
        close(listener);
        if (error != EADDRINUSE) return FolderClaim::Ours;
        switch (AskOther(address, length)) {
            case Answer::CameForward:
                return FolderClaim::OtherCameForward;
            case Answer::StaysHidden:
                return FolderClaim::OtherStaysHidden;
            case Answer::Stranger:
                return FolderClaim::Ours;  // another user's name: not ours to keep
            case Answer::NotReached:
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return FolderClaim::OtherStaysHidden;
}
