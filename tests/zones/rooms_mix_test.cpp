// parlaro-rooms-mix with its pipes in a folder of the test's: a room not
// paged carries the desktop's sound untouched; a paged room carries it
// 26 dB down with the pages on top, for as long as the page's connection
// stays open, and its music comes back when that closes, also when the
// program holding it is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int16_t kMusic = 8000;
constexpr int16_t kPage = 4000;
// The music 26 dB down with the page on top.
const int kPaged = static_cast<int>(std::lround(kMusic * std::pow(10.0, -26.0 / 20.0))) + kPage;

class RoomsMixTest : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/parlaro-mix-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        for (const char* pipe : {"parlaro_rooms", "parlaro_pages", "room_0", "room_1", "room_2"}) {
            ASSERT_EQ(mkfifo((folder_ + "/" + pipe).c_str(), 0600), 0);
        }
        // Our read ends, as snapserver's: room 0 is the stream of rooms not
        // placed yet, read so that it never holds up the others.
        for (int number : {0, 1, 2}) {
            rooms_.push_back(
                open((folder_ + "/room_" + std::to_string(number)).c_str(), O_RDONLY | O_NONBLOCK));
        }
        const std::string path = ZONES_ROOMS_MIX;
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(folder_.c_str()),
                        const_cast<char*>("2"), nullptr};
        ASSERT_EQ(posix_spawn(&mixer_, path.c_str(), nullptr, nullptr, argv, environ), 0);
        feeder_ = std::thread([this] { Feed(); });
    }

    void TearDown() override {
        feeding_ = false;
        if (feeder_.joinable()) feeder_.join();
        if (mixer_ > 0) {
            kill(mixer_, SIGKILL);
            waitpid(mixer_, nullptr, 0);
        }
        for (int room : rooms_) close(room);
        std::filesystem::remove_all(folder_);
    }

    // The desktop's sound and the pages, each a steady level, as fast as the
    // mixer takes them.
    void Feed() {
        const int music = open((folder_ + "/parlaro_rooms").c_str(), O_RDWR | O_NONBLOCK);
        const int pages = open((folder_ + "/parlaro_pages").c_str(), O_RDWR | O_NONBLOCK);
        const std::vector<int16_t> music_block(960, kMusic), pages_block(960, kPage);
        while (feeding_) {
            // A pipe that is full takes nothing now; the next round tries again.
            [[maybe_unused]] ssize_t taken =
                write(music, music_block.data(), music_block.size() * 2);
            taken = write(pages, pages_block.data(), pages_block.size() * 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(music);
        close(pages);
    }

    // Reads both rooms until room `number` carries a sample for which
    // `wanted` holds, or `bound` passes; every sample of the other room
    // goes through `other`.
    bool RoomCarries(int number, const std::function<bool(int)>& wanted,
                     const std::function<void(int)>& other, std::chrono::milliseconds bound) {
        const auto end = Clock::now() + bound;
        bool found = false;
        while (!found && Clock::now() < end) {
            for (int room = 0; room <= 2; ++room) {
                int16_t samples[2048];
                const ssize_t got = read(rooms_[room], samples, sizeof samples);
                if (room == 0) continue;
                for (ssize_t i = 0; i < got / 2; ++i) {
                    if (room == number && wanted(samples[i])) found = true;
                    if (room != number) other(samples[i]);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return found;
    }

    // A connection to the mixer's socket, once it listens.
    int Connect() {
        const int holder = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (folder_ + "/control").c_str(), sizeof address.sun_path - 1);
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (connect(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (Clock::now() > end) {
                close(holder);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return holder;
    }

    // A page held on the mixer's socket: the connection, once it answered.
    int Page(const std::string& rooms, const std::string& answered = "paged\n") {
        const int holder = Connect();
        if (holder < 0) return -1;
        const std::string line = "page " + rooms + "\n";
        if (send(holder, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return -1;
        char answer[64] = {};
        timeval wait = {5, 0};
        setsockopt(holder, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        if (recv(holder, answer, sizeof answer - 1, 0) <= 0 || std::string(answer) != answered) {
            close(holder);
            return -1;
        }
        return holder;
    }

    std::string folder_;
    std::vector<int> rooms_;
    pid_t mixer_ = -1;
    std::atomic<bool> feeding_{true};
    std::thread feeder_;
};

const auto kIs = [](int level) { return [level](int sample) { return sample == level; }; };

TEST_F(RoomsMixTest, PagedRoomHasItsMusicLoweredUnderThePageAndBackAfterTheOthersUntouched) {
    // The room not paged only ever carries the music whole, or silence
    // where the feeder fell behind: never the page, never a lowered level.
    std::vector<int> wrong_in_room_2;
    const auto room_2_untouched = [&](int sample) {
        if (sample != 0 && sample != kMusic) wrong_in_room_2.push_back(sample);
    };
    const auto nothing = [](int) {};
    ASSERT_TRUE(RoomCarries(1, kIs(kMusic), room_2_untouched, std::chrono::seconds(5)))
        << "room 1 never carried the music";
    ASSERT_TRUE(RoomCarries(2, kIs(kMusic), nothing, std::chrono::seconds(5)))
        << "room 2 never carried the music";

    const int page = Page("room_1");
    ASSERT_GE(page, 0) << "the mixer did not take the page";
    EXPECT_TRUE(RoomCarries(1, kIs(kPaged), room_2_untouched, std::chrono::seconds(3)))
        << "room 1 never carried the page over its lowered music";
    // Once paged, room 1's music stays down (the pipe holds no more than
    // a third of a second from before the page).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RoomCarries(
        1, [](int) { return false; }, room_2_untouched, std::chrono::milliseconds(50));
    EXPECT_FALSE(RoomCarries(1, kIs(kMusic), room_2_untouched, std::chrono::milliseconds(500)))
        << "room 1's music came back whole mid-page";

    close(page);  // the program that paged has ended
    EXPECT_TRUE(RoomCarries(1, kIs(kMusic), room_2_untouched, std::chrono::seconds(3)))
        << "room 1's music did not come back when the page ended";
    EXPECT_TRUE(wrong_in_room_2.empty())
        << "room 2 carried " << wrong_in_room_2.size() << " samples that were not its music, the "
        << "first " << wrong_in_room_2.front();
}

TEST_F(RoomsMixTest, PageAskedToEndEndsOnceItsSoundHasBeenMixed) {
    const int page = Page("room_1");
    ASSERT_GE(page, 0);
    // The pages carry sound from the start: the page ends once 300 ms of it
    // and a margin of 100 ms have been mixed (counted in what room 1
    // carries: the mixer runs as fast as its rooms are read), and says so.
    ASSERT_EQ(send(page, "end 300\n", 8, MSG_NOSIGNAL), 8);
    long long paged_samples = 0;
    const auto nothing = [](int) {};
    const bool back = RoomCarries(
        1,
        [&](int sample) {
            if (sample == kPaged) ++paged_samples;
            return sample == kMusic && paged_samples > 0;
        },
        nothing, std::chrono::seconds(3));
    EXPECT_TRUE(back) << "room 1's music did not come back, though the connection is still open";
    const double paged_seconds = paged_samples / 2.0 / 48000.0;
    EXPECT_GE(paged_seconds, 0.38);
    EXPECT_LE(paged_seconds, 0.42);
    char answer[16] = {};
    EXPECT_GT(recv(page, answer, sizeof answer - 1, 0), 0);
    EXPECT_EQ(std::string(answer), "ended\n");
    close(page);
}

TEST_F(RoomsMixTest, PageEndsWhenTheProgramHoldingItIsKilled) {
    const auto nothing = [](int) {};
    const int page = Page("room_1 room_2");
    ASSERT_GE(page, 0);
    // The page's connection is held by a process of its own alone, which
    // is then killed the hard way.
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        for (;;) pause();
    }
    close(page);
    ASSERT_TRUE(RoomCarries(1, kIs(kPaged), nothing, std::chrono::seconds(3)))
        << "room 1 was not paged while its page was held";
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(RoomCarries(1, kIs(kMusic), nothing, std::chrono::seconds(2)))
        << "room 1's music did not come back within 2 s of the kill";
    EXPECT_TRUE(RoomCarries(2, kIs(kMusic), nothing, std::chrono::seconds(2)))
        << "room 2's music did not come back within 2 s of the kill";
}

TEST_F(RoomsMixTest, PageForRoomsItHasNotIsAnsweredWithTheirNamesAndChangesNoRoom) {
    std::vector<int> wrong;
    const auto untouched = [&](int sample) {
        if (sample != 0 && sample != kMusic) wrong.push_back(sample);
    };
    const int page = Page("room_7 room_0", "paged room_7 room_0\n");
    ASSERT_GE(page, 0);
    EXPECT_FALSE(RoomCarries(
        1, [](int sample) { return sample != 0 && sample != kMusic; }, untouched,
        std::chrono::seconds(1)));
    EXPECT_TRUE(wrong.empty()) << "room 2 carried " << wrong.size() << " samples not its music";
    close(page);
}

// Whether the mixer has closed `connection` by `bound` (what it said
// before that is read and passed over).
bool ClosedByTheMixer(int connection, std::chrono::milliseconds bound) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
        char said[256];
        const ssize_t got = recv(connection, said, sizeof said, MSG_DONTWAIT);
        if (got == 0) return true;
        if (got < 0 && errno != EAGAIN && errno != EINTR) return true;
        if (got < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A page whose connection stays open and says nothing more, as a program
// that hangs mid-page would: it ends by itself once its announcement's
// length and a margin of 5 s have passed, told "ended", and is cut off.
TEST_F(RoomsMixTest, PageWhoseConnectionStaysOpenEndsAfterItsLengthAndTheMargin) {
    const auto nothing = [](int) {};
    const auto asked = Clock::now();
    const int page = Page("for 300 room_1");
    ASSERT_GE(page, 0) << "the mixer did not take the page";
    ASSERT_TRUE(RoomCarries(1, kIs(kPaged), nothing, std::chrono::seconds(3)));
    // Still paged well within its bound.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    RoomCarries(
        1, [](int) { return false; }, nothing, std::chrono::milliseconds(50));
    EXPECT_TRUE(RoomCarries(1, kIs(kPaged), nothing, std::chrono::milliseconds(300)))
        << "the page ended before its length and the margin had passed";
    EXPECT_TRUE(RoomCarries(1, kIs(kMusic), nothing, std::chrono::seconds(4)))
        << "room 1's music never came back while the page's connection stayed open";
    const double back = std::chrono::duration<double>(Clock::now() - asked).count();
    RecordProperty("seconds_until_music_back", std::to_string(back));
    std::printf("the silent page's room had its music back %.2f s after the page\n", back);
    char answer[16] = {};
    EXPECT_GT(recv(page, answer, sizeof answer - 1, 0), 0);
    EXPECT_EQ(std::string(answer), "ended\n");
    EXPECT_TRUE(ClosedByTheMixer(page, std::chrono::seconds(1)));
    close(page);
}

// What a connection may send: a line of more than 4 KiB ends its page and
// the connection; a length that is not a number is refused.
TEST_F(RoomsMixTest, ALineTooLongCutsItsConnectionOffAndEndsItsPage) {
    const auto nothing = [](int) {};
    const int page = Page("for 60000 room_1");
    ASSERT_GE(page, 0);
    ASSERT_TRUE(RoomCarries(1, kIs(kPaged), nothing, std::chrono::seconds(3)));
    const std::string endless(8192, 'x');
    static_cast<void>(send(page, endless.data(), endless.size(), MSG_NOSIGNAL));
    EXPECT_TRUE(ClosedByTheMixer(page, std::chrono::seconds(2)));
    EXPECT_TRUE(RoomCarries(1, kIs(kMusic), nothing, std::chrono::seconds(2)))
        << "room 1's music did not come back once its page was cut off";
    close(page);
    const int refused = Page("for x room_1", "refused: page for MS ROOM...\n");
    EXPECT_GE(refused, 0) << "a page without a length in figures was not refused";
    if (refused >= 0) close(refused);
}

TEST_F(RoomsMixTest, TakesThirtyTwoConnectionsAndNoMore) {
    std::vector<int> connections;
    for (int i = 0; i < 40; ++i) connections.push_back(Connect());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int closed = 0;
    for (int connection : connections) {
        ASSERT_GE(connection, 0);
        if (ClosedByTheMixer(connection, std::chrono::milliseconds(20))) ++closed;
    }
    EXPECT_EQ(closed, 8);
    for (int connection : connections) close(connection);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int page = Page("for 1000 room_2");
    EXPECT_GE(page, 0) << "no page once the connections were let go";
    if (page >= 0) close(page);
}

}  // namespace
