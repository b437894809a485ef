// folder_socket.h: the words spoken over the working folder's socket, and
// asking the program that holds it. No toolkit here: a start that only
// forwards a request uses this alone.
#ifndef PARLARO_FOLDER_FOLDER_SOCKET_H
#define PARLARO_FOLDER_FOLDER_SOCKET_H

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "folder/outcome.h"
#include "folder/folder_address.h"

namespace folder {

inline constexpr char kRequest[] = "forward\n";
inline constexpr char kCameForward[] = "yes\n";
inline constexpr char kStaysHidden[] = "no\n";
// Answers to other requests: "taken\n" once the call is being carried out
// (a stop skips it), then "done TEXT\n" or "refused TEXT\n", then the end of
// the stream. The asker reads to that end, so an answer of any length
// arrives whole.
inline constexpr char kTaken[] = "taken\n";
inline constexpr char kDone[] = "done ";
inline constexpr char kRefused[] = "refused ";
// How long a later start waits for the running program to come forward,
// and how long the program waits for a connection's request line.
inline constexpr int kAnswerMs = 3000;
// How long past its deadline a caller still listens for "taken": the
// program's own refusal at the deadline is then heard rather than guessed.
inline constexpr int kGraceMs = 2000;
// How long a call that was taken may take: an announcement as long as it
// may be.
inline constexpr int kCarriedOutMs = 30 * 60 * 1000;
// A request line is short; anything longer is no request.
inline constexpr size_t kLineBytes = 128;
// An answer is a sentence or a few; more than this is cut off.
inline constexpr size_t kAnswerBytes = 64 * 1024;

// How often a start that finds the name taken tries to reach its holder,
// which may be between taking the name and listening, or just ending.
inline constexpr int kReachTries = 20;

enum class Answer {
    CameForward,
    StaysHidden,
    NotReached,
    Stranger,
    Answered,   // the call was carried out or refused, as its outcome says
    NotInTime,  // the call was not taken by its deadline (and the grace after it)
};

using Clock = std::chrono::steady_clock;

// Only a program of the same user may be asked or may ask.
bool SameUser(int socket);
// Reads one line (without its newline) within `ms`; empty when none came.
std::string ReadLine(int socket, int ms);
// The line that carries a call's outcome back: "done TEXT\n" or
// "refused TEXT\n", cut to kAnswerBytes, its text on one line.
std::string AnswerLine(const Outcome& outcome);
// Asks the holder of `address` to come forward (empty `request`) or to
// carry out `request`, whose outcome goes to `outcome`. A request not taken
// by `deadline` (and kGraceMs after it) is given up: NotInTime.
Answer AskOther(const sockaddr_un& address, socklen_t length, const std::string& request,
                Clock::time_point deadline, Outcome* outcome);

enum class FolderClaim;  // single_instance.h

// What an answer tells a start of the folder's holder; none when nobody was
// reached (it may be between taking the folder and listening, or ending).
std::optional<FolderClaim> ClaimFromAnswer(Answer answer);

}  // namespace folder

#endif  // PARLARO_FOLDER_FOLDER_SOCKET_H
