// folder_socket.cpp: the working folder's socket as a later start meets it:
// its name, the peer check and asking its holder.
#include "ui/folder_socket.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "ui/single_instance.h"

namespace folder_socket {

sockaddr_un AddressOf(const struct stat& folder, socklen_t* length) {
    // Device and inode identify the folder itself, so two paths to the same directory give one
    // address. User 1000 in inode 77 on device 2050 gets "parlaro-1000-2050-77".
    const std::string name = "parlaro-" + std::to_string(getuid()) + "-" +
                             std::to_string(folder.st_dev) + "-" + std::to_string(folder.st_ino);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which puts the name in Linux's abstract namespace: no
    // file appears on disk. Every byte within the length counts there, so the length must end
    // exactly with the name.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// The kernel supplies the peer's user ID. If it can't be read, the peer counts as another user.
bool SameUser(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

std::string ReadLine(int socket, int ms) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Checked before each read, so a line can pass 1024 bytes by at most one piece before reading
    // stops.
    while (line.size() < kLineBytes * 16) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // The time left is worked out anew each round, so `ms` bounds the whole line and not each
        // piece.
        pollfd ready{socket, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) break;
        char piece[256];
        const ssize_t got = recv(socket, piece, sizeof piece, 0);
        if (got <= 0) break;
        line.append(piece, static_cast<size_t>(got));
        const size_t newline = line.find('\n');
        if (newline != std::string::npos) return line.substr(0, newline);
    }
    // A partial line is dropped on timeout, error or a closed connection.
    return "";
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
        // Decided before sending, so another user's program never sees the request.
        answer = Answer::Stranger;
    } else if (send(other, asked.data(), asked.size(), MSG_NOSIGNAL) <= 0) {
        answer = Answer::StaysHidden;
    } else if (request.empty()) {
        const std::string reply = ReadLine(other, kAnswerMs + 500);
        // No answer: it is there but does not answer.
        answer = reply + "\n" == kCameForward ? Answer::CameForward : Answer::StaysHidden;
    } else {
        const std::string reply = ReadLine(other, kCarriedOutMs + 500);
        // "done Playing" yields the text "Playing"; ReadLine has already removed the newline.
        if (reply.rfind(kDone, 0) == 0) {
            answer = Answer::Done;
            *text = reply.substr(std::strlen(kDone));
        } else if (reply.rfind(kRefused, 0) == 0) {
            answer = Answer::Refused;
            *text = reply.substr(std::strlen(kRefused));
        } else {
            // The request was sent and may have been carried out. Refused, unlike NotReached,
            // keeps AskFolderOwner from returning Ours.
            answer = Answer::Refused;
            *text = "The parlaro that works in this folder gave no answer.";
        }
    }
    close(other);
    return answer;
}

}  // namespace folder_socket

FolderClaim AskFolderOwner(const std::string& request, std::string* answer) {
    struct stat folder;
    // Without the folder's identity there is no address to ask, so the caller goes on as owner.
    if (stat(".", &folder) != 0) return FolderClaim::Ours;
    socklen_t length = 0;
    const sockaddr_un address = folder_socket::AddressOf(folder, &length);
    switch (folder_socket::AskOther(address, length, request, answer)) {
        case folder_socket::Answer::Done:
            return FolderClaim::OtherDidIt;
        case folder_socket::Answer::Refused:
            return FolderClaim::OtherRefused;
        case folder_socket::Answer::CameForward:
        case folder_socket::Answer::StaysHidden:
            return FolderClaim::OtherStaysHidden;
        case folder_socket::Answer::NotReached:
        case folder_socket::Answer::Stranger:
            break;
    }
    return FolderClaim::Ours;
}
