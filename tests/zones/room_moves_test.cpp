// Which rooms the sender's mixer moves, and where: each room ends on a
// stream of its own, a room already on one is never moved, and of two on
// the same stream the one that was there before stays.
#include <gtest/gtest.h>

#include "zones/room_assigner.h"

namespace {

using Moves = std::map<std::string, std::string>;

struct Case {
    const char* what;
    std::vector<zones::Room> rooms;  // group, name, stream, connected
    std::map<std::string, std::string> before;
    Moves moves;
};

zones::Room On(const std::string& group, const std::string& stream) {
    return {group, group, stream, true};
}

TEST(RoomMoves, EachRoomOnAStreamOfItsOwn) {
    const std::vector<Case> cases = {
        {"every room placed already: none moves", {On("a", "room_1"), On("b", "room_2")}, {}, {}},
        {"new rooms take the free streams in order",
         {On("a", "room_2"), On("b", "unassigned"), On("c", "unassigned")},
         {},
         {{"b", "room_1"}, {"c", "room_3"}}},
        {"a room on a stream another had before moves, the one before stays",
         {On("new", "room_1"), On("old", "room_1")},
         {{"old", "room_1"}},
         {{"new", "room_2"}}},
        {"two on one stream, neither seen before: the first listed stays",
         {On("a", "room_2"), On("b", "room_2")},
         {},
         {{"b", "room_1"}}},
        {"a stream that is not a room's: moved", {On("a", "music")}, {}, {{"a", "room_1"}}},
        {"a room whose player is away keeps its stream",
         {{"away", "away", "room_1", false}, On("b", "unassigned")},
         {},
         {{"b", "room_2"}}},
        {"more rooms than streams: the last waits",
         {On("a", "room_1"), On("b", "room_2"), On("c", "room_3"), On("d", "unassigned")},
         {},
         {}},
    };
    for (const Case& one : cases) {
        EXPECT_EQ(zones::RoomMoves(one.rooms, 3, one.before), one.moves) << one.what;
    }
}

}  // namespace
