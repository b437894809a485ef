// Every room on a Snapcast stream of its own: the sender's mixer pages a
// room by what it mixes into that room's stream, so two rooms that shared a
// stream would hear each other's pages. A player joins the stream
// "unassigned" first (the first in snapserver's list); it is moved once to
// a free "room_N" and stays there (snapserver keeps that in its
// server.json), so no room changes stream during a page.
//
// Threads: KeepRoomsOnStreamsOfTheirOwn runs on a thread of its own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "zones/snapcast_control.h"

namespace zones {

// The stream that new players join, fed like a room that is never paged.
inline constexpr char kUnassignedStream[] = "unassigned";

// Room `number`'s stream (and its pipe at the sender): "room_1" ..
std::string RoomStream(int number);
// Whether `stream` is a room's own, which the sender's mixer pages.
bool IsRoomStream(const std::string& stream);

// The moves (group -> stream) that leave each group on a stream "room_1"
// .. "room_<count>" of its own. `before` is each group's stream as last
// seen: of two groups on one stream, the one seen there before stays. A
// group for which no stream is free stays where it is.
std::map<std::string, std::string> RoomMoves(const std::vector<Room>& rooms, int count,
                                             const std::map<std::string, std::string>& before);

// Looks every second for rooms to move, and moves them; never returns.
[[noreturn]] void KeepRoomsOnStreamsOfTheirOwn(int control_port, int count);

}  // namespace zones
