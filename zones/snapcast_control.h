// Snapcast's control port, as the rooms' pages need it: which rooms there
// are (Server.GetStatus) and which stream each plays (Group.SetStream, used
// once for each new room by the sender's mixer). It
// speaks JSON-RPC over TCP to 127.0.0.1, where the sender's set-up binds the
// port; every call has a deadline, so a server that hangs holds no one up.
// Any local user may listen on the port while snapserver does not: only a
// program of this user's own is asked anything.
//
// Threads: one object per thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "parlaro/result.h"

namespace zones {

using Clock = std::chrono::steady_clock;

// The port the sender's set-up (scripts/rooms/setup-sender.sh) gives it.
inline constexpr int kControlPort = 1705;

// What an answer may be: a status tells each room in under a kilobyte,
// nested less than ten levels deep. Anything larger, or deeper, is not
// Snapcast's as the rooms use it, and is refused before it is parsed (the
// GUI thread waits for it, and the parse is held whole in memory).
inline constexpr size_t kLongestAnswer = 1024 * 1024;
inline constexpr size_t kDeepestAnswer = 32;

// A room is one of Snapcast's groups: usually one room's player; players
// grouped in Snapcast are paged together.
struct Room {
    std::string group;   // Snapcast's id of the group
    std::string name;    // as the operator knows it
    std::string stream;  // what it plays now
    bool connected = false;
};

class SnapcastControl {
public:
    explicit SnapcastControl(int port = kControlPort);
    ~SnapcastControl();
    SnapcastControl(const SnapcastControl&) = delete;
    SnapcastControl& operator=(const SnapcastControl&) = delete;

    // The rooms, in the server's order.
    parlaro::ResultWith<std::vector<Room>> Rooms(Clock::time_point deadline);
    // Lets group `group` play stream `stream`.
    parlaro::Result SetStream(const std::string& group, const std::string& stream,
                              Clock::time_point deadline);
    // Whether the last call failed because the program on the port is
    // another user's (it was asked nothing).
    bool AnsweredByOtherUser() const { return other_user_; }

private:
    parlaro::Result Connect(Clock::time_point deadline);
    parlaro::Result CheckListenerIsOurs();
    void Disconnect();
    // Sends one request and returns the text of its answer's "result";
    // notifications met on the way are passed over.
    parlaro::ResultWith<std::string> Call(const std::string& method, const std::string& params,
                                          Clock::time_point deadline);
    parlaro::ResultWith<std::string> NextLine(Clock::time_point deadline);

    const int port_;
    int socket_ = -1;
    std::string received_;  // read but not yet taken as a line
    size_t searched_ = 0;   // of received_, found to hold no line's end
    int last_id_ = 0;
    bool other_user_ = false;
};

// The rooms in the "result" of Server.GetStatus. A room's name is its
// group's own, else its players' names (each the one set in Snapcast, else
// its host id, which setup-room.sh's --name sets) joined by "+".
parlaro::ResultWith<std::vector<Room>> RoomsFromStatus(const std::string& status);

// How deep the arrays and objects of a JSON text nest (strings skipped).
size_t JsonDepth(const std::string& text);

}  // namespace zones
