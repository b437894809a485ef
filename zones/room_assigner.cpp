// Moving each room that joins Snapcast onto a stream of its own, once.
#include "zones/room_assigner.h"

#include <iostream>
#include <set>
#include <thread>

namespace zones {

namespace {

// Runs an endless loop that lists the server's groups, works out which must change stream, sends
// those changes and pauses for a second. RoomMoves does the working out and touches no connection:
// it compares the listing with the streams remembered from the round before. The loop then
// remembers where each group should now be, which settles who stays when two share a stream.
constexpr char kRoomStreamPrefix[] = "room_";

}  // namespace

std::string RoomStream(int number) {
    return kRoomStreamPrefix + std::to_string(number);
}

bool IsRoomStream(const std::string& stream) {
    return stream.rfind(kRoomStreamPrefix, 0) == 0;
}

std::map<std::string, std::string> RoomMoves(const std::vector<Room>& rooms, int count,
                                             const std::map<std::string, std::string>& before) {
    std::set<std::string> ours;
    for (int number = 1; number <= count; ++number) ours.insert(RoomStream(number));
    // Who keeps each room stream: whoever was seen on it before, else the
    // first listed on it.
    std::map<std::string, std::string> keeper;  // stream -> group
    // This pass must come first, since emplace never replaces an entry. With A and B both on
    // room_1 and only B remembered there, B keeps it even if A is listed first, and A goes to
    // room_2 if that is free.
    for (const Room& room : rooms) {
        const auto seen = before.find(room.group);
        if (ours.count(room.stream) != 0 && seen != before.end() && seen->second == room.stream) {
            keeper.emplace(room.stream, room.group);
        }
    }
    for (const Room& room : rooms) {
        if (ours.count(room.stream) != 0) keeper.emplace(room.stream, room.group);
    }
    std::map<std::string, std::string> moves;
    std::set<std::string> taken;
    for (const auto& [stream, group] : keeper) taken.insert(stream);
    for (const Room& room : rooms) {
        const auto kept = keeper.find(room.stream);
        // A group on a stream outside room_1 .. room_<count> has no keeper entry, so it goes on to
        // be moved.
        if (kept != keeper.end() && kept->second == room.group) continue;
        if (moves.count(room.group) != 0) continue;  // a group is listed once a player
        for (int number = 1; number <= count; ++number) {
            // The insert tests and claims a stream in one step, so two groups never get the same
            // one.
            if (taken.insert(RoomStream(number)).second) {
                moves[room.group] = RoomStream(number);
                break;
            }
        }
    }
    return moves;
}

void KeepRoomsOnStreamsOfTheirOwn(int control_port, int count) {
    std::map<std::string, std::string> before;
    bool told_full = false;
    for (;;) {
        SnapcastControl control(control_port);
        // One deadline for the listing and all the moves of this round.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        const auto rooms = control.Rooms(deadline);
        if (rooms.ok()) {
            const auto moves = RoomMoves(rooms.value, count, before);
            for (const auto& [group, stream] : moves) {
                const parlaro::Result moved = control.SetStream(group, stream, deadline);
                if (!moved.ok()) std::cerr << "parlaro-rooms-mix: " << moved.error << "\n";
            }
            // Replaced only after a listing that worked. A refused move is remembered as if done,
            // but the next listing still shows the old stream, so it is tried again.
            before.clear();
            bool waiting = false;
            for (const Room& room : rooms.value) {
                const auto move = moves.find(room.group);
                before[room.group] = move != moves.end() ? move->second : room.stream;
                waiting = waiting || before[room.group] == kUnassignedStream;
            }
            if (waiting && !told_full) {
                std::cerr << "parlaro-rooms-mix: more rooms than streams; the sender's "
                             "--rooms gives more\n";
            }
            told_full = waiting;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace zones
