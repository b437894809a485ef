// folder_socket.h: the words spoken over the working folder's socket, and
// asking the program that holds it. No toolkit here: a start that only
// forwards a request uses this alone.
#ifndef PARLARO_UI_FOLDER_SOCKET_H
#define PARLARO_UI_FOLDER_SOCKET_H

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstddef>
#include <string>

namespace folder_socket {

inline constexpr char kRequest[] = "forward\n";
inline constexpr char kCameForward[] = "yes\n";
inline constexpr char kStaysHidden[] = "no\n";
// Answers to other requests: "done TEXT\n" or "refused TEXT\n".
inline constexpr char kDone[] = "done ";
inline constexpr char kRefused[] = "refused ";
// How long a later start waits for the running program to answer.
inline constexpr int kAnswerMs = 3000;
// ... and for a request carried out: a wait for the announcer to be idle
// (20 s at most) and an announcement as long as it may be.
inline constexpr int kCarriedOutMs = 30 * 60 * 1000;
// A request line is short; anything longer is no request.
inline constexpr size_t kLineBytes = 64;

// How often a start that finds the name taken tries to reach its holder,
// which may be between taking the name and listening, or just ending.
inline constexpr int kReachTries = 20;

enum class Answer { CameForward, StaysHidden, NotReached, Stranger, Done, Refused };

// The socket's address for the folder `folder`, named after the user.
sockaddr_un AddressOf(const struct stat& folder, socklen_t* length);
// Only a program of the same user may be asked or may ask.
bool SameUser(int socket);
// Reads one line (without its newline) within `ms`; empty when none came.
std::string ReadLine(int socket, int ms);
// Asks the holder of `address` to come forward (empty `request`) or to
// carry out `request`, whose answer goes to `text`.
Answer AskOther(const sockaddr_un& address, socklen_t length, const std::string& request,
                std::string* text);

}  // namespace folder_socket

#endif  // PARLARO_UI_FOLDER_SOCKET_H
