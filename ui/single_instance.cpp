// single_instance.cpp: a local socket, named after the user and the working
// folder, says who works there and carries a later start's request: to come
// forward, or to play a preset or stop. It is abstract (no file, so any folder on any file system
// will do, even a read-only one) and goes with its process, however that ends.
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
// Answers to other requests: "done TEXT\n" or "refused TEXT\n".
const char kDone[] = "done ";
const char kRefused[] = "refused ";
// How long a later start waits for the running program to answer.
constexpr int kAnswerMs = 3000;
// ... and for a request carried out: a wait for the announcer to be idle
// (20 s at most) and an announcement as long as it may be.
constexpr int kCarriedOutMs = 30 * 60 * 1000;
// A request line is short; anything longer is no request.
constexpr size_t kLineBytes = 64;

// How often a start that finds the name taken tries to reach its holder,
// which may be between taking the name and listening, or just ending.
constexpr int kReachTries = 20;

enum class Answer { CameForward, StaysHidden, NotReached, Stranger, Done, Refused };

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

// Reads one line (without its newline) within `ms`; empty when none came.
std::string ReadLine(int socket, int ms) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (line.size() < kLineBytes * 16) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd ready{socket, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
        char piece[256];
        const ssize_t got = recv(socket, piece, sizeof piece, 0);
        if (got <= 0) break;
        line.append(piece, static_cast<size_t>(got));
        const size_t newline = line.find('\n');
        if (newline != std::string::npos) return line.substr(0, newline);
    }
    return "";
}

// Carries out a request other than coming forward and answers it.
void CarryOut(int peer, std::string request, const FolderOwner& owner) {
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answered = done->get_future();
    owner.carry_out(request, [done](bool ok, const std::string& text) {
        std::string line = (ok ? kDone : kRefused) + text;
        for (char& c : line) {
            if (c == '\n') c = ' ';
        }
        done->set_value(line + "\n");
    });
    if (answered.wait_for(std::chrono::milliseconds(kCarriedOutMs)) == std::future_status::ready) {
        const std::string line = answered.get();
        send(peer, line.data(), line.size(), MSG_NOSIGNAL);
    }
    close(peer);
}

// Answers later starts for the rest of the process's life.
void Serve(int listener, FolderOwner owner) {
    for (;;) {
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Later starts then get no answer, and say that this one stays hidden.
            return;
        }
        const std::string request = SameUser(peer) ? ReadLine(peer, kAnswerMs) : "";
        if (request + "\n" == kRequest) {
            auto done = std::make_shared<std::promise<bool>>();
            std::future<bool> came = done->get_future();
            wxTheApp->CallAfter(
                [done, bring_forward = owner.bring_forward] { done->set_value(bring_forward()); });
            const bool forward =
                came.wait_for(std::chrono::milliseconds(kAnswerMs)) == std::future_status::ready &&
                came.get();
            const char* answer = forward ? kCameForward : kStaysHidden;
            // An asker that hears nothing takes it as "stays hidden": nothing to retry.
            send(peer, answer, std::strlen(answer), MSG_NOSIGNAL);
        } else if (!request.empty() && request.size() <= kLineBytes && owner.carry_out) {
            // It may take as long as an announcement: the next start is
            // answered meanwhile.
            std::thread(CarryOut, peer, request, owner).detach();
            continue;
        }
        close(peer);
    }
}

Answer AskOther(const sockaddr_un& address, socklen_t length, const std::string& request,
                std::string* text) {
    const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (other < 0) return Answer::NotReached;
    Answer answer = Answer::NotReached;
    const std::string asked = request.empty() ? std::string(kRequest) : request + "\n";
    if (connect(other, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        answer = Answer::NotReached;
    } else if (!SameUser(other)) {
        answer = Answer::Stranger;
    } else if (send(other, asked.data(), asked.size(), MSG_NOSIGNAL) <= 0) {
        answer = Answer::StaysHidden;
    } else if (request.empty()) {
        const std::string reply = ReadLine(other, kAnswerMs + 500);
        // No answer: it is there but does not answer.
        answer = reply + "\n" == kCameForward ? Answer::CameForward : Answer::StaysHidden;
    } else {
        const std::string reply = ReadLine(other, kCarriedOutMs + 500);
        if (reply.rfind(kDone, 0) == 0) {
            answer = Answer::Done;
            *text = reply.substr(std::strlen(kDone));
        } else if (reply.rfind(kRefused, 0) == 0) {
            answer = Answer::Refused;
            *text = reply.substr(std::strlen(kRefused));
        } else {
            answer = Answer::Refused;
            *text = "The parlaro that works in this folder gave no answer.";
        }
    }
    close(other);
    return answer;
}

}  // namespace

FolderClaim AskFolderOwner(const std::string& request, std::string* answer) {
    struct stat folder;
    if (stat(".", &folder) != 0) return FolderClaim::Ours;
    socklen_t length = 0;
    const sockaddr_un address = AddressOf(folder, &length);
    switch (AskOther(address, length, request, answer)) {
        case Answer::Done:
            return FolderClaim::OtherDidIt;
        case Answer::Refused:
            return FolderClaim::OtherRefused;
        case Answer::CameForward:
        case Answer::StaysHidden:
            return FolderClaim::OtherStaysHidden;
        case Answer::NotReached:
        case Answer::Stranger:
            break;
    }
    return FolderClaim::Ours;
}

// A claim that cannot be made (no socket, no listening) counts as Ours: the
// program then runs unguarded rather than not at all.
FolderClaim ClaimWorkingFolder(FolderOwner owner, const std::string& request, std::string* answer) {
    std::string ignored;
    if (answer == nullptr) answer = &ignored;
    struct stat folder;
    if (stat(".", &folder) != 0) return FolderClaim::Ours;  // the first recording will say why
    socklen_t length = 0;
    const sockaddr_un address = AddressOf(folder, &length);
    for (int tries = 0; tries < kReachTries; ++tries) {
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return FolderClaim::Ours;
        if (bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            if (listen(listener, 4) == 0) {
                std::thread(Serve, listener, std::move(owner)).detach();
            } else {
                close(listener);
            }
            return FolderClaim::Ours;
        }
        const int error = errno;
        close(listener);
        if (error != EADDRINUSE) return FolderClaim::Ours;
        switch (AskOther(address, length, request, answer)) {
            case Answer::CameForward:
                return FolderClaim::OtherCameForward;
            case Answer::StaysHidden:
                return FolderClaim::OtherStaysHidden;
            case Answer::Stranger:
                return FolderClaim::Ours;  // another user's name: not ours to keep
            case Answer::Done:
                return FolderClaim::OtherDidIt;
            case Answer::Refused:
                return FolderClaim::OtherRefused;
            case Answer::NotReached:
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return FolderClaim::OtherStaysHidden;
}
