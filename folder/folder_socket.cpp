// folder_socket.cpp: the working folder's socket as a later start meets it:
// the peer check and asking its holder.
#include "folder/folder_socket.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "folder/single_instance.h"

namespace folder {

// Asks the program that holds the working folder's socket to come forward or to carry out a
// request. AskFolderOwner finds the address from the folder's stat, AskOther connects, checks the
// peer and sends, ReadLine or ReadAnswer collects the reply, and ClaimFromAnswer turns the result
// into a claim. SameUser has to pass before anything is sent; a peer whose credentials cannot be
// read counts as a stranger.
bool SameUser(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// The end is fixed once, so a peer that sends byte by byte cannot stretch the wait. An empty line
// looks the same to the caller as no line at all.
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

std::string AnswerLine(const Outcome& outcome) {
    std::string line = (outcome.done() ? kDone : kRefused) + outcome.text;
    // Leaves one byte for the newline: 65535 bytes and "\n" make the 65536 that ReadAnswer takes
    // in.
    if (line.size() > kAnswerBytes - 1) line.resize(kAnswerBytes - 1);
    for (char& c : line) {
        // A newline inside the text would end the answer early, since ReadAnswer cuts at the first
        // one.
        if (c == '\n') c = ' ';
    }
    return line + "\n";
}

namespace {

// Reads the answer to a request to its end: "taken" within the deadline
// (and its grace), then the rest for as long as the call may take.
Answer ReadAnswer(int other, Clock::time_point deadline, Outcome* outcome) {
    std::string got;
    bool taken = false;
    auto end = deadline + std::chrono::milliseconds(kGraceMs);
    bool ended = false;
    while (got.size() < kAnswerBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd ready{other, POLLIN, 0};
        // Waiting in slices of at most a minute keeps a far deadline within poll's int; a slice
        // that runs out only goes back to check the clock.
        const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) break;
        if (polled == 0) continue;
        char piece[4096];
        const ssize_t count = recv(other, piece, sizeof piece, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            ended = true;
            break;
        }
        got.append(piece, static_cast<size_t>(count));
        // "taken\n" may come in pieces or together with the answer, so the gathered bytes are
        // tested and only the word is removed: "taken\ndone ok\n" leaves "done ok\n". From here 30
        // minutes count instead of the deadline.
        if (!taken && got.size() >= std::strlen(kTaken) && got.rfind(kTaken, 0) == 0) {
            taken = true;
            got.erase(0, std::strlen(kTaken));
            end = Clock::now() + std::chrono::milliseconds(kCarriedOutMs);
        }
    }
    if (got.size() > kAnswerBytes) got.resize(kAnswerBytes);
    // The answer is one line; one cut off at the bound is still told.
    const size_t newline = got.find('\n');
    // A line without its newline counts only when the size bound cut it; if the stream ended
    // first, it is a fragment and is not used.
    const bool whole = newline != std::string::npos || (!ended && got.size() >= kAnswerBytes);
    const std::string reply = got.substr(0, newline);
    if (whole && reply.rfind(kDone, 0) == 0) {
        *outcome = Outcome::Done(reply.substr(std::strlen(kDone)));
        return Answer::Answered;
    }
    if (whole && reply.rfind(kRefused, 0) == 0) {
        *outcome = Outcome::Refused(reply.substr(std::strlen(kRefused)));
        return Answer::Answered;
    }
    // Silence before "taken" is a missed deadline. Once the call was taken, or the holder hung up,
    // a missing answer is told as a refusal instead.
    if (!ended && !taken) return Answer::NotInTime;
    *outcome = Outcome::Refused("The parlaro that works in this folder gave no answer.");
    return Answer::Answered;
}

}  // namespace

Answer AskOther(const sockaddr_un& address, socklen_t length, const std::string& request,
                Clock::time_point deadline, Outcome* outcome) {
    const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (other < 0) return Answer::NotReached;
    Answer answer = Answer::NotReached;
    const std::string asked = request.empty() ? std::string(kRequest) : request + "\n";
    if (connect(other, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        answer = Answer::NotReached;
    } else if (!SameUser(other)) {
        answer = Answer::Stranger;
    } else if (send(other, asked.data(), asked.size(), MSG_NOSIGNAL) <= 0) {
        // MSG_NOSIGNAL turns a holder that has just closed into an error here instead of a
        // SIGPIPE, which by default ends the process.
        answer = Answer::StaysHidden;
    } else if (request.empty()) {
        const std::string reply = ReadLine(other, kAnswerMs + 500);
        // No answer: it is there but does not answer.
        answer = reply + "\n" == kCameForward ? Answer::CameForward : Answer::StaysHidden;
    } else {
        answer = ReadAnswer(other, deadline, outcome);
    }
    close(other);
    return answer;
}

// Makes one attempt, without retries. A folder that cannot be examined and a holder that cannot be
// reached both give Ours, and `answer` is then left untouched.
FolderClaim AskFolderOwner(const std::string& request, Clock::time_point deadline,
                           Outcome* answer) {
    struct stat folder;
    if (stat(".", &folder) != 0) return FolderClaim::Ours;
    const FolderAddress at = AddressOf(folder);
    return ClaimFromAnswer(AskOther(at.address, at.length, request, deadline, answer))
        .value_or(FolderClaim::Ours);
}

std::optional<FolderClaim> ClaimFromAnswer(Answer answer) {
    switch (answer) {
        case Answer::CameForward:
            return FolderClaim::OtherCameForward;
        case Answer::StaysHidden:
        case Answer::NotInTime:
            return FolderClaim::OtherStaysHidden;
        case Answer::Stranger:
            return FolderClaim::StrangerHoldsName;
        case Answer::Answered:
            return FolderClaim::OtherAnswered;
        case Answer::NotReached:
            break;
    }
    return std::nullopt;
}

}  // namespace folder
