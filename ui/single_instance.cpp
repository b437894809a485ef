// single_instance.cpp: a local socket, named after the user and the working
// folder, says who works there and carries a later start's request: to come
// forward, or to play a preset or stop. It is abstract (no file, so any
// folder on any file system will do, even a read-only one) and goes with its
// process, however that ends. The asking side is in folder_socket.cpp.
#include "ui/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <wx/app.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "ui/folder_server.h"
#include "ui/folder_socket.h"

namespace {

using namespace folder_socket;

// Hands a connection's request to `owner`; the answer goes back once it
// comes, while the main loop serves every other connection meanwhile.
void HandOver(const std::shared_ptr<Asker>& asker, const FolderOwner& owner) {
    if (asker->line() + "\n" == kRequest) {
        wxTheApp->CallAfter([asker, bring_forward = owner.bring_forward] {
            // An asker that hears "no" takes it as "stays hidden": nothing to retry.
            asker->End(bring_forward && bring_forward() ? kCameForward : kStaysHidden);
        });
        return;
    }
    if (!owner.carry_out) {
        asker->End("");
        return;
    }
    FolderCall call;
    call.line = asker->line();
    call.arrived = asker->arrived();
    call.gone = [asker] { return asker->gone(); };
    call.taken = [asker] { asker->Send(kTaken); };
    call.answer = [asker](bool ok, const std::string& text) {
        std::string line = (ok ? kDone : kRefused) + text;
        if (line.size() > kAnswerBytes - 1) line.resize(kAnswerBytes - 1);
        for (char& c : line) {
            if (c == '\n') c = ' ';
        }
        asker->End(line + "\n");
    };
    owner.carry_out(std::move(call));
}

// Answers later starts for the rest of the process's life. Never deleted:
// the socket goes with the process, and nothing is left to do at its exit.
void Serve(int listener, FolderOwner owner) {
    new Server(listener, [owner = std::move(owner)](std::shared_ptr<Asker> asker) {
        HandOver(asker, owner);
    });
}

}  // namespace

// A claim that cannot be made (no socket, no listening) counts as Ours: the
// program then runs unguarded rather than not at all.
FolderClaim ClaimWorkingFolder(FolderOwner owner, const std::string& request, std::string* answer,
                               std::chrono::steady_clock::time_point deadline) {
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
            // Room for many at once: none waits for another to be served.
            if (listen(listener, SOMAXCONN) == 0) {
                Serve(listener, std::move(owner));
            } else {
                close(listener);
            }
            return FolderClaim::Ours;
        }
        const int error = errno;
        close(listener);
        if (error != EADDRINUSE) return FolderClaim::Ours;
        switch (AskOther(address, length, request, deadline, answer)) {
            case Answer::CameForward:
                return FolderClaim::OtherCameForward;
            case Answer::StaysHidden:
            case Answer::NotInTime:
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
