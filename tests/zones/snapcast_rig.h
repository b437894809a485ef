// The sender as scripts/rooms/setup-sender.sh sets it up, on 127.0.0.1:
// the mixer (parlaro-rooms-mix, three rooms' streams and "unassigned") and a
// real snapserver reading its pipes, with rooms' snapclients that write
// their sound nowhere, for the tests of the rooms' paging. Nothing plays
// into the mixer (its rooms carry silence). Each rig has its own ports,
// folder and page lock, so rigs never meet.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "zones/snapcast_control.h"

namespace zones_test {

class SnapcastRig {
public:
    // Starts the sender and rooms "room1" .. "room<rooms>", and returns once
    // the server lists them all as connected and, with `assign`, each on a
    // room's stream of its own (the mixer moves them there); else they stay
    // on "unassigned".
    explicit SnapcastRig(int rooms, bool assign = true);
    ~SnapcastRig();

    int control_port() const { return control_port_; }
    bool running() const { return running_; }
    // The rooms as the server lists them now (empty when it does not answer).
    std::vector<zones::Room> Rooms();
    // Room name -> the stream it plays now.
    std::map<std::string, std::string> Streams();
    // The mixer's word on what it pages now: "paging" and the streams.
    std::string Paging();
    std::string mixer_socket() const { return folder_ + "/control"; }
    std::string GroupOf(const std::string& room);
    // A room's machine goes away: its player is killed at once.
    void StopRoom(int number);
    void StopServer();

private:
    void StartRoom(int number);

    std::string folder_;
    int control_port_ = 0;
    int stream_port_ = 0;
    pid_t server_ = -1;
    pid_t mixer_ = -1;
    std::map<int, pid_t> rooms_;
    bool running_ = false;
};

}  // namespace zones_test
