// single_instance.cpp: a local socket, named after the working folder, says
// who works there and carries a later start's request: to come forward, or
// to play a preset or stop. In the private runtime folder, a lock file
// beside it says who may bind it: held for the program's life, however that
// ends, so two starts at once cannot both take the folder, and a socket
// file left by a killed program is the next holder's to remove. Without
// one, the abstract name is the lock: it goes with its process. The asking
// side is in folder_socket.cpp.
#include "folder/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "folder/folder_server.h"
#include "folder/folder_socket.h"

namespace folder {

namespace {

// Hands a connection's request to `owner`; the answer goes back once it
// comes, while the main loop serves every other connection meanwhile.
void HandOver(const std::shared_ptr<Asker>& asker, const FolderOwner& owner) {
    if (asker->line() + "\n" == kRequest) {
        owner.post([asker, bring_forward = owner.bring_forward] {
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
    call.answer = [asker](const Outcome& outcome) { asker->End(AnswerLine(outcome)); };
    owner.carry_out(std::move(call));
}

// Answers later starts for the rest of the process's life. Never deleted:
// the socket goes with the process, and a file of it left behind is removed
// by the next holder.
void Serve(int listener, FolderOwner owner) {
    new Server(listener, [owner = std::move(owner)](std::shared_ptr<Asker> asker) {
        HandOver(asker, owner);
    });
}

enum class Lock { Taken, HeldByOther, Failed };

// Takes the folder's lock for the rest of this process's life: its
// descriptor is never closed, and goes only with the process.
Lock TakeLock(const std::string& file) {
    const int lock = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return Lock::Failed;
    if (flock(lock, LOCK_EX | LOCK_NB) == 0) return Lock::Taken;
    const int error = errno;
    close(lock);
    return error == EWOULDBLOCK ? Lock::HeldByOther : Lock::Failed;
}

// Binds `at` and serves it; false with errno set when it cannot be bound.
bool Listen(const FolderAddress& at, FolderOwner* owner) {
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return false;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0) {
        const int error = errno;
        close(listener);
        errno = error;
        return false;
    }
    // Room for many at once: none waits for another to be served.
    if (listen(listener, SOMAXCONN) == 0) {
        Serve(listener, std::move(*owner));
    } else {
        close(listener);
    }
    return true;
}

// Takes the folder for this process; Failed when that cannot be done, and
// the program then runs unguarded rather than not at all.
Lock Take(const FolderAddress& at, FolderOwner* owner) {
    if (at.abstract()) {
        if (Listen(at, owner)) return Lock::Taken;
        return errno == EADDRINUSE ? Lock::HeldByOther : Lock::Failed;
    }
    const Lock lock = TakeLock(at.lockFile);
    if (lock != Lock::Taken) return lock;
    // Whatever is there was left by a holder that is gone.
    unlink(at.socketFile.c_str());
    return Listen(at, owner) ? Lock::Taken : Lock::Failed;
}

}  // namespace

FolderClaim ClaimWorkingFolder(FolderOwner owner, const std::string& request, Outcome* answer,
                               std::chrono::steady_clock::time_point deadline) {
    Outcome ignored;
    if (answer == nullptr) answer = &ignored;
    struct stat folder;
    if (stat(".", &folder) != 0) return FolderClaim::Ours;  // the first recording will say why
    const FolderAddress at = AddressOf(folder);
    for (int tries = 0; tries < kReachTries; ++tries) {
        if (Take(at, &owner) != Lock::HeldByOther) return FolderClaim::Ours;
        const std::optional<FolderClaim> claim =
            ClaimFromAnswer(AskOther(at.address, at.length, request, deadline, answer));
        if (claim) return *claim;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return FolderClaim::OtherStaysHidden;
}

}  // namespace folder
