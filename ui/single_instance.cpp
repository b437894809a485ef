// single_instance.cpp: a local socket, named after the user and the working
// folder, says who works there and carries a later start's request: to come
// forward, or to play a preset or stop. It is abstract (no file, so any
// folder on any file system will do, even a read-only one) and goes with its
// process, however that ends. The asking side is in folder_socket.cpp.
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

#include "ui/folder_socket.h"

namespace {

using namespace folder_socket;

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

}  // namespace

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
