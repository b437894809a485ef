// parlaro-page-rooms against a real snapserver: the chosen rooms go to the
// pages' stream and come back, the others never move; a room that is not
// there is named and the others paged; the rooms come back when the
// program is killed mid-page; a second page waits its turn.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "audio_rig.h"
#include "fault_rig.h"
#include "snapcast_rig.h"
#include "zones/room_pages.h"

namespace {

using zones::Clock;
using zones_test::SnapcastRig;
using Streams = std::map<std::string, std::string>;

const Streams kAllOnMusic = {{"room1", "music"}, {"room2", "music"}, {"room3", "music"}};

class RoomPagesTest : public testing::Test {
protected:
    void SetUp() override {
        zones::SetPageHelperPath(ZONES_PAGE_HELPER);
        ASSERT_TRUE(rig_.running());
    }

    // How long until every room plays its music again; -1 s when not within `bound`.
    std::chrono::duration<double> UntilAllOnMusic(std::chrono::seconds bound) {
        const auto started = Clock::now();
        while (Clock::now() - started < bound) {
            if (rig_.Streams() == kAllOnMusic) return Clock::now() - started;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::chrono::seconds(-1);
    }

    // A program that pages `rooms` and holds the page until it is killed;
    // returns its pid once it has said how the page went (in *said).
    pid_t StartHolder(const std::vector<std::string>& rooms, std::string* said) {
        const std::string output = media_test::OutputFolder() + "/page_holder.out";
        std::vector<std::string> argv = {ZONES_PAGE_HOLDER, ZONES_PAGE_HELPER,
                                         std::to_string(rig_.control_port())};
        for (const std::string& room : rooms) argv.push_back(rig_.GroupOf(room));
        const pid_t holder = media_test::Start(argv, output);
        *said = media_test::WaitForLine(output, {"paged", "failed"});
        return holder;
    }

    SnapcastRig rig_{3};
};

TEST_F(RoomPagesTest, PagesTheChosenRoomsAndPutsThemBackAfterTheBuffer) {
    zones::RoomPages pages(rig_.control_port());
    const auto paged = pages.Page({rig_.GroupOf("room1"), rig_.GroupOf("room2")}, nullptr,
                                  std::chrono::seconds(5));
    ASSERT_TRUE(paged.ok()) << paged.error;
    EXPECT_TRUE(paged.value.empty());
    EXPECT_EQ(rig_.Streams(),
              (Streams{{"room1", "pages"}, {"room2", "pages"}, {"room3", "music"}}));
    const auto asked = Clock::now();
    pages.Restore(std::chrono::milliseconds(400));
    // Not before the rooms' buffer has played out.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(rig_.Streams()["room1"], "pages");
    const auto back = UntilAllOnMusic(std::chrono::seconds(3));
    EXPECT_GE(back.count(), 0) << "a room was left on the pages' stream";
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(400));
}

TEST_F(RoomPagesTest, NamesARoomThatIsNotThereAndPagesTheOthers) {
    zones::RoomPages pages(rig_.control_port());
    const auto paged =
        pages.Page({"gone-room", rig_.GroupOf("room3")}, nullptr, std::chrono::seconds(5));
    ASSERT_TRUE(paged.ok()) << paged.error;
    EXPECT_EQ(paged.value, std::vector<std::string>{"gone-room"});
    EXPECT_EQ(rig_.Streams(),
              (Streams{{"room1", "music"}, {"room2", "music"}, {"room3", "pages"}}));
}

TEST_F(RoomPagesTest, PutsEveryRoomBackWhenTheProgramIsKilledMidPage) {
    std::string said;
    const pid_t holder = StartHolder({"room1", "room2"}, &said);
    ASSERT_EQ(said, "paged");
    EXPECT_EQ(rig_.Streams(),
              (Streams{{"room1", "pages"}, {"room2", "pages"}, {"room3", "music"}}));
    media_test::Finish(holder, SIGKILL);
    const auto back = UntilAllOnMusic(std::chrono::seconds(2));
    EXPECT_GE(back.count(), 0) << "a room was left on the pages' stream";
    RecordProperty("seconds_until_back", std::to_string(back.count()));
}

TEST_F(RoomPagesTest, ASecondPageWaitsItsTurn) {
    std::string said;
    const pid_t holder = StartHolder({"room1"}, &said);
    ASSERT_EQ(said, "paged");
    zones::RoomPages second(rig_.control_port());
    int waits = 0;
    const auto refused = second.Page(
        {rig_.GroupOf("room2")}, [&] { return ++waits > 0; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(refused.ok());
    EXPECT_GT(waits, 10) << "the wait did not keep its caller alive";
    EXPECT_EQ(rig_.Streams()["room2"], "music");

    // Its turn comes as soon as the first page ends.
    const pid_t second_holder = [&] {
        std::thread end_first([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            media_test::Finish(holder, SIGKILL);
        });
        std::string second_said;
        const pid_t pid = StartHolder({"room2"}, &second_said);
        end_first.join();
        EXPECT_EQ(second_said, "paged");
        return pid;
    }();
    EXPECT_EQ(rig_.Streams(),
              (Streams{{"room1", "music"}, {"room2", "pages"}, {"room3", "music"}}));
    media_test::Finish(second_holder, SIGKILL);
    EXPECT_GE(UntilAllOnMusic(std::chrono::seconds(2)).count(), 0);
}

TEST_F(RoomPagesTest, SwitchesNoRoomWhenTheServerDoesNotAnswer) {
    zones::RoomPages pages(media_test::FreePort());
    const auto paged = pages.Page({rig_.GroupOf("room1")}, nullptr, std::chrono::seconds(5));
    EXPECT_FALSE(paged.ok());
    EXPECT_NE(paged.error.find("Snapcast's server does not answer"), std::string::npos)
        << paged.error;
    EXPECT_EQ(rig_.Streams(), kAllOnMusic);
}

}  // namespace
