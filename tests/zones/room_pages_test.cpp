// A page through the sender's mixer, with a real snapserver and rooms'
// players: the chosen rooms are paged and the others not; the page ends
// after the time asked, and at once when the program holding it is killed;
// a stream the mixer has not is named; a second page waits its turn; no
// mixer is told.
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

// The announcement each page is for: longer than any of these tests, so
// that the mixer's own bound on a page never ends one here.
constexpr std::chrono::milliseconds kLength(20000);

class RoomPagesTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig_.running()); }

    // How long until the mixer pages no room; -1 s when not within `bound`.
    double SecondsUntilNothingPaged(std::chrono::milliseconds bound) {
        const auto started = Clock::now();
        while (Clock::now() - started < bound) {
            if (rig_.Paging() == "paging") {
                return std::chrono::duration<double>(Clock::now() - started).count();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // A program that pages `streams` and holds the page until it is killed;
    // returns its pid once it has said how the page went (in *said).
    pid_t StartHolder(const std::vector<std::string>& streams, std::string* said) {
        const std::string output = media_test::OutputFolder() + "/page_holder.out";
        std::vector<std::string> argv = {ZONES_PAGE_HOLDER, rig_.mixer_socket()};
        argv.insert(argv.end(), streams.begin(), streams.end());
        const pid_t holder = media_test::Start(argv, output);
        *said = media_test::WaitForLine(output, {"paged", "failed"});
        return holder;
    }

    SnapcastRig rig_{3};
};

TEST_F(RoomPagesTest, PagesTheChosenRoomsAndEndsThePageWhenTheMixerSaysSo) {
    zones::RoomPages pages(rig_.mixer_socket());
    const auto paged = pages.Page({"room_1", "room_2"}, kLength, nullptr, std::chrono::seconds(5));
    ASSERT_TRUE(paged.ok()) << paged.error;
    EXPECT_TRUE(paged.value.empty());
    EXPECT_EQ(rig_.Paging(), "paging room_1 room_2");
    // Nothing plays into this rig's mixer: a page whose sound never came
    // ends a second and a half after it was asked to.
    pages.End(std::chrono::milliseconds(400));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(rig_.Paging(), "paging room_1 room_2") << "the page ended before its time";
    EXPECT_GE(SecondsUntilNothingPaged(std::chrono::milliseconds(3000)), 0)
        << "the page did not end";
}

TEST_F(RoomPagesTest, NamesAStreamTheMixerHasNotAndPagesTheOthers) {
    zones::RoomPages pages(rig_.mixer_socket());
    const auto paged = pages.Page({"room_7", "room_3"}, kLength, nullptr, std::chrono::seconds(5));
    ASSERT_TRUE(paged.ok()) << paged.error;
    EXPECT_EQ(paged.value, std::vector<std::string>{"room_7"});
    EXPECT_EQ(rig_.Paging(), "paging room_3");
}

TEST_F(RoomPagesTest, PageEndsAtOnceWhenTheProgramIsKilledMidPage) {
    std::string said;
    const pid_t holder = StartHolder({"room_1", "room_2"}, &said);
    ASSERT_EQ(said, "paged");
    EXPECT_EQ(rig_.Paging(), "paging room_1 room_2");
    media_test::Finish(holder, SIGKILL);
    const double ended = SecondsUntilNothingPaged(std::chrono::milliseconds(500));
    EXPECT_GE(ended, 0) << "the page outlived the program that held it";
    RecordProperty("seconds_until_ended", std::to_string(ended));
}

TEST_F(RoomPagesTest, ASecondPageWaitsItsTurn) {
    std::string said;
    const pid_t holder = StartHolder({"room_1"}, &said);
    ASSERT_EQ(said, "paged");
    zones::RoomPages second(rig_.mixer_socket());
    int waits = 0;
    const auto refused = second.Page(
        {"room_2"}, kLength, [&] { return ++waits > 0; }, std::chrono::milliseconds(500));
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.failure, parlaro::Failure::Usage);
    EXPECT_EQ(refused.error,
              "Another announcement to the rooms went on too long: nothing was played.");
    EXPECT_GT(waits, 10) << "the wait did not keep its caller alive";
    EXPECT_EQ(rig_.Paging(), "paging room_1");

    // Its turn comes as soon as the first page ends.
    std::thread end_first([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        media_test::Finish(holder, SIGKILL);
    });
    const auto paged = second.Page({"room_2"}, kLength, nullptr, std::chrono::seconds(5));
    end_first.join();
    ASSERT_TRUE(paged.ok()) << paged.error;
    EXPECT_EQ(rig_.Paging(), "paging room_2");
}

TEST_F(RoomPagesTest, PagesNoRoomWhenTheMixerIsNotThere) {
    zones::RoomPages pages(media_test::OutputFolder() + "/no-mixer");
    const auto paged = pages.Page({"room_1"}, kLength, nullptr, std::chrono::seconds(5));
    EXPECT_FALSE(paged.ok());
    EXPECT_EQ(paged.failure, parlaro::Failure::NoAudio);
    EXPECT_NE(paged.error.find("Snapcast's server does not answer"), std::string::npos)
        << paged.error;
    EXPECT_EQ(rig_.Paging(), "paging");
}

}  // namespace
