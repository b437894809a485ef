// Snapcast's control port against a real snapserver: the rooms with their
// names, each placed on a stream of its own by the sender's mixer, a room
// moved alone, and a server that does not answer told within the deadline.
#include <gtest/gtest.h>

#include <set>

#include "fault_rig.h"
#include "snapcast_rig.h"

namespace {

using zones::Clock;
using zones_test::SnapcastRig;

// Each call adds this to the current time, so it bounds one call and not a whole test.
constexpr auto kBound = std::chrono::seconds(2);

TEST(SnapcastControl, ListsEachRoomByItsNameEachOnAStreamOfItsOwn) {
    SnapcastRig rig(3);
    ASSERT_TRUE(rig.running());
    zones::SnapcastControl control(rig.control_port());
    const auto rooms = control.Rooms(Clock::now() + kBound);
    ASSERT_TRUE(rooms.ok()) << rooms.error;
    std::vector<std::string> names;
    std::set<std::string> streams;
    for (const zones::Room& room : rooms.value) {
        names.push_back(room.name);
        // A set keeps one entry for equal names, so two rooms sharing a stream would leave fewer
        // than three and fail the comparison below.
        streams.insert(room.stream);
        EXPECT_TRUE(room.connected) << room.name;
        EXPECT_FALSE(room.group.empty()) << room.name;
    }
    // Sorted so that the comparison does not depend on the order in which the server lists its
    // rooms.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"room1", "room2", "room3"}));
    EXPECT_EQ(streams, (std::set<std::string>{"room_1", "room_2", "room_3"}));
}

TEST(SnapcastControl, NewRoomsWaitOnTheUnassignedStreamWithoutTheMixersPlacing) {
    // Without `assign` the rig does not give the mixer the server's control port, so nothing moves
    // the rooms off the stream they start on.
    SnapcastRig rig(2, /*assign=*/false);
    ASSERT_TRUE(rig.running());
    EXPECT_EQ(rig.Streams(), (std::map<std::string, std::string>{{"room1", "unassigned"},
                                                                 {"room2", "unassigned"}}));
}

TEST(SnapcastControl, MovesOneRoomAndLeavesTheOthers) {
    SnapcastRig rig(3, /*assign=*/false);
    ASSERT_TRUE(rig.running());
    zones::SnapcastControl control(rig.control_port());
    // SetStream takes the group's id and not the room's name, so GroupOf looks it up in a listing
    // first.
    const auto switched = control.SetStream(rig.GroupOf("room2"), "room_2", Clock::now() + kBound);
    ASSERT_TRUE(switched.ok()) << switched.error;
    // The rig asks over a connection of its own, so this checks the server's state and not what
    // `control` may remember of its call.
    EXPECT_EQ(rig.Streams(),
              (std::map<std::string, std::string>{
                  {"room1", "unassigned"}, {"room2", "room_2"}, {"room3", "unassigned"}}));
    // The same connection goes on serving calls after a notification.
    ASSERT_TRUE(control.SetStream(rig.GroupOf("room2"), "room_3", Clock::now() + kBound).ok());
    EXPECT_EQ(rig.Streams()["room2"], "room_3");
}

TEST(SnapcastControl, RefusesARoomThatIsNotThere) {
    SnapcastRig rig(1);
    ASSERT_TRUE(rig.running());
    zones::SnapcastControl control(rig.control_port());
    // The server is up here and only the group is unknown, which counts as Usage; a server that
    // cannot be reached gives NoAudio, as the next tests check.
    const auto switched = control.SetStream("no-such-group", "room_1", Clock::now() + kBound);
    EXPECT_FALSE(switched.ok());
    EXPECT_EQ(switched.failure, parlaro::Failure::Usage);
}

TEST(SnapcastControl, SaysTheServerDoesNotAnswerWithinTheDeadline) {
    // No rig is started, so no snapserver of the test's listens on this port.
    zones::SnapcastControl control(media_test::FreePort());
    const auto started = Clock::now();
    const auto rooms = control.Rooms(started + std::chrono::milliseconds(300));
    // The call has 300 ms, and 100 ms more are allowed for returning from it.
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(400));
    EXPECT_FALSE(rooms.ok());
    EXPECT_EQ(rooms.failure, parlaro::Failure::NoAudio);
    EXPECT_NE(rooms.error.find("Snapcast's server does not answer"), std::string::npos)
        << rooms.error;
}

TEST(SnapcastControl, SaysTheServerStoppedBetweenCalls) {
    SnapcastRig rig(1);
    ASSERT_TRUE(rig.running());
    zones::SnapcastControl control(rig.control_port());
    // The first call has to succeed, so that the second is made by a `control` that has already
    // talked to the server.
    ASSERT_TRUE(control.Rooms(Clock::now() + kBound).ok());
    rig.StopServer();
    const auto rooms = control.Rooms(Clock::now() + kBound);
    EXPECT_FALSE(rooms.ok());
    EXPECT_EQ(rooms.failure, parlaro::Failure::NoAudio);
}

}  // namespace
