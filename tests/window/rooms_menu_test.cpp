// rooms_menu_test.cpp: what the rooms' menu lists, whatever Snapcast knows:
// every chosen room, the others after them up to 64 in all, and no name that
// no room may have; a pick ticks or unticks one room.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "folder/room_choice.h"
#include "ui/rooms_menu.h"

namespace {

// Feeds made-up room lists to RoomsListed and ChoiceAfterPick and compares the vectors they
// return, with no window opened. The helper numbers its names from 1, so a name tells its place
// among the known rooms, and the last entry listed shows where the list was cut.
std::vector<std::string> Rooms(int count, const std::string& prefix = "room") {
    std::vector<std::string> rooms;
    for (int i = 1; i <= count; ++i) rooms.push_back(prefix + std::to_string(i));
    return rooms;
}

TEST(RoomsMenu, ListsAtMostSixtyFourRoomsTheChosenAmongThem) {
    const std::vector<std::string> known = Rooms(10000);
    // A chosen room takes the 64th place, which room64 holds when none is chosen, whether it is
    // known far down (room9000) or not at all (cellar).
    const struct {
        const char* name;
        std::vector<std::string> chosen;
        std::vector<std::string> first;  // the list's beginning
        std::string last;
    } cases[] = {
        {"none chosen", {}, {"room1", "room2"}, "room64"},
        {"chosen far down", {"room9000"}, {"room1"}, "room9000"},
        {"chosen gone from Snapcast", {"cellar"}, {"room1"}, "cellar"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> listed = RoomsListed(known, c.chosen);
        EXPECT_EQ(listed.size(), folder::kMostRooms) << c.name;
        EXPECT_EQ(listed.back(), c.last) << c.name;
        for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(listed[i], c.first[i]) << c.name;
        for (const std::string& room : c.chosen) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), room), listed.end()) << c.name;
        }
    }
    // Sixty-four chosen rooms fill the list by themselves: no known room gets in, and their order
    // stays.
    const std::vector<std::string> most = Rooms(64, "chosen");
    EXPECT_EQ(RoomsListed(known, most), most);
}

TEST(RoomsMenu, LeavesOutNamesNoRoomMayHaveAndRoomsTwice) {
    // The name with a line break, the one of 201 characters and the second kitchen drop out.
    EXPECT_EQ(
        RoomsListed({"kitchen", "kitchen\nall", "shop", std::string(201, 'k'), "kitchen"}, {}),
        (std::vector<std::string>{"kitchen", "shop"}));
}

TEST(RoomsMenu, APickTicksOrUnticksOneRoomAndAllRoomsIsEveryRoom) {
    EXPECT_EQ(ChoiceAfterPick({}, "shop"), std::vector<std::string>{"shop"});
    EXPECT_EQ(ChoiceAfterPick({"kitchen", "shop"}, "kitchen"), std::vector<std::string>{"shop"});
    // The empty name picks all rooms by clearing the choice.
    EXPECT_EQ(ChoiceAfterPick({"kitchen"}, ""), std::vector<std::string>{});
}

}  // namespace
