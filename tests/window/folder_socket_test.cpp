// folder_socket_test.cpp: the working folder's socket alone, the holder's
// side served on GLib's main loop as the window serves it, and asked by
// real sockets: held, slow and hostile connections beside a call, answers
// of any length, an asker that hangs up, and one whose call is not taken.
#include <gtest/gtest.h>

#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "folder/folder_server.h"
#include "folder/folder_socket.h"

namespace {

using namespace std::chrono_literals;

// A listening socket of its own for each test, abstract like the real one.
struct Address {
    sockaddr_un address{};
    socklen_t length = 0;

    Address() {
        static int count = 0;
        const std::string name =
            "parlaro-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    }

    int Listen() const {
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            listen(listener, SOMAXCONN) != 0) {
            ADD_FAILURE() << "no listening socket: " << std::strerror(errno);
        }
        return listener;
    }

    // A connection that has said nothing yet.
    int Connect() const {
        const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(peer, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            ADD_FAILURE() << "could not connect: " << std::strerror(errno);
        }
        return peer;
    }
};

// Runs `asking` on a thread of its own while this thread serves the main
// loop, as the window's does, until it returns.
template <class Asking>
auto WhileServing(Asking asking) {
    auto asked = std::async(std::launch::async, asking);
    while (asked.wait_for(0s) != std::future_status::ready) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(1ms);
    }
    return asked.get();
}

// Serves the main loop for `time`.
void ServeFor(std::chrono::milliseconds time) {
    WhileServing([time] {
        std::this_thread::sleep_for(time);
        return 0;
    });
}

// Whether the holder has closed `peer` (what it sent before is skipped).
bool ClosedByHolder(int peer, std::chrono::milliseconds within) {
    const auto end = folder::Clock::now() + within;
    while (folder::Clock::now() < end) {
        pollfd ready{peer, POLLIN, 0};
        if (poll(&ready, 1, 10) == 1) {
            char piece[4096];
            const ssize_t got = recv(peer, piece, sizeof piece, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
        }
    }
    return false;
}

struct Asked {
    folder::Answer answer;
    folder::Outcome outcome;
    double seconds;
};

Asked Ask(const Address& at, const std::string& line, folder::Clock::time_point deadline) {
    const auto start = folder::Clock::now();
    folder::Outcome outcome;
    const folder::Answer answer = folder::AskOther(at.address, at.length, line, deadline, &outcome);
    return {answer, outcome, std::chrono::duration<double>(folder::Clock::now() - start).count()};
}

// Every request is taken and done at once, its answer `answer`.
folder::Server::OnRequest DoneAtOnce(const std::string& answer, std::vector<std::string>* lines) {
    return [answer, lines](std::shared_ptr<folder::Asker> asker) {
        lines->push_back(asker->line());
        asker->Send(folder::kTaken);
        asker->End(folder::kDone + answer + "\n");
    };
}

// -- connections that hold nobody back ---------------------------------------

struct HeldConnections {
    const char* name;
    int silent;    // connections that never say anything
    int slow;      // connections that send a byte now and then, never a line
    bool hostile;  // one that floods bytes without a newline
};

void PrintTo(const HeldConnections& held, std::ostream* out) {
    *out << held.name;
}

class HeldBack : public testing::TestWithParam<HeldConnections> {};

TEST_P(HeldBack, NoConnectionHoldsACallBack) {
    const HeldConnections& held = GetParam();
    const Address at;
    std::vector<std::string> lines;
    folder::Server server(at.Listen(), DoneAtOnce("Played Announcement #3.", &lines));

    std::vector<int> peers;
    for (int i = 0; i < held.silent + held.slow; ++i) peers.push_back(at.Connect());
    std::atomic<bool> asking{true};
    std::thread dribbling([&] {
        while (asking) {
            for (int i = held.silent; i < held.silent + held.slow; ++i) {
                send(peers[static_cast<size_t>(i)], "p", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(200ms);
        }
    });
    int flood = -1;
    std::thread flooding;
    if (held.hostile) {
        flood = at.Connect();
        flooding = std::thread([&] {
            const std::string junk(64 * 1024, 'x');
            while (asking && send(flood, junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
            }
        });
    }
    ServeFor(100ms);  // all of them are there before the call

    const Asked asked =
        WhileServing([&] { return Ask(at, "play-preset 3 until 1", folder::Clock::now() + 20s); });
    asking = false;
    dribbling.join();
    if (flooding.joinable()) {
        shutdown(flood, SHUT_RDWR);
        flooding.join();
    }

    EXPECT_EQ(asked.answer, folder::Answer::Answered);
    EXPECT_TRUE(asked.outcome.done());
    EXPECT_EQ(asked.outcome.text, "Played Announcement #3.");
    EXPECT_EQ(lines, std::vector<std::string>{"play-preset 3 until 1"});
    // Well within the 3 s that one silent connection may take: none waited
    // for another.
    EXPECT_LT(asked.seconds, 2.0) << "the call was held back";
    std::printf("[ figure ] %s: answered in %.3f s\n", held.name, asked.seconds);
    EXPECT_LE(server.connections(), folder::ServerLimits{}.connections);
    for (int peer : peers) close(peer);
    if (flood >= 0) close(flood);
}

const HeldConnections kHeld[] = {
    {"None", 0, 0, false},
    {"FifteenSilent", 15, 0, false},
    {"TwoHundredSilent", 200, 0, false},
    {"SlowOnes", 0, 10, false},
    {"AFlood", 0, 0, true},
};

INSTANTIATE_TEST_SUITE_P(FolderSocket, HeldBack, testing::ValuesIn(kHeld),
                         [](const testing::TestParamInfo<HeldConnections>& info) {
                             return std::string(info.param.name);
                         });

// -- what is dropped, and when -----------------------------------------------

TEST(FolderSocket, ConnectionsWithoutALineInTimeAreDropped) {
    const Address at;
    std::vector<std::string> lines;
    folder::ServerLimits limits;
    limits.lineWait = 300ms;
    folder::Server server(at.Listen(), DoneAtOnce("", &lines), limits);
    const int silent = at.Connect();
    const int slow = at.Connect();
    const int long_line = at.Connect();
    ServeFor(50ms);
    send(slow, "play", 4, MSG_NOSIGNAL);
    const std::string too_long(limits.lineBytes + 1, 'x');
    send(long_line, too_long.data(), too_long.size(), MSG_NOSIGNAL);
    ServeFor(50ms);
    EXPECT_TRUE(WhileServing([&] { return ClosedByHolder(long_line, 200ms); }))
        << "a line longer than a request stayed";
    EXPECT_EQ(server.connections(), 2u);
    // Half a line is no line: the slow one goes with the silent one.
    const bool dropped =
        WhileServing([&] { return ClosedByHolder(silent, 1s) && ClosedByHolder(slow, 1s); });
    EXPECT_TRUE(dropped);
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_TRUE(lines.empty());
    for (int peer : {silent, slow, long_line}) close(peer);
}

TEST(FolderSocket, WhenFullTheConnectionSilentLongestIsDropped) {
    const Address at;
    std::vector<std::string> lines;
    folder::ServerLimits limits;
    limits.connections = 4;
    // Calls that are still going on are never dropped for room.
    std::vector<std::shared_ptr<folder::Asker>> going_on;
    folder::Server server(
        at.Listen(), [&](std::shared_ptr<folder::Asker> asker) { going_on.push_back(asker); },
        limits);
    const int calling = at.Connect();
    send(calling, "play-preset 1\n", 14, MSG_NOSIGNAL);
    ServeFor(30ms);
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(at.Connect());
        ServeFor(30ms);
    }
    EXPECT_EQ(server.connections(), 4u);
    const int newest = at.Connect();
    ServeFor(50ms);
    EXPECT_TRUE(ClosedByHolder(silent[0], 100ms)) << "the silent-longest stayed";
    EXPECT_FALSE(ClosedByHolder(silent[1], 100ms));
    EXPECT_EQ(server.connections(), 4u);
    ASSERT_EQ(going_on.size(), 1u);
    EXPECT_FALSE(going_on[0]->gone()) << "a call going on was dropped for room";
    send(newest, "stop\n", 5, MSG_NOSIGNAL);
    ServeFor(50ms);
    EXPECT_EQ(going_on.size(), 2u) << "the newest connection was not served";
    for (int peer : silent) close(peer);
    close(calling);
    close(newest);
}

// -- answers -----------------------------------------------------------------

TEST(FolderSocket, AnswersOfAnyLengthArriveWhole) {
    for (const size_t length : {size_t{10}, size_t{1500}, size_t{20000}, size_t{60000}}) {
        std::string note;
        for (size_t room = 0; note.size() < length; ++room) {
            note += "room" + std::to_string(room) + ", ";
        }
        note.resize(length);
        const Address at;
        std::vector<std::string> lines;
        folder::Server server(at.Listen(), DoneAtOnce(note, &lines));
        const Asked asked =
            WhileServing([&] { return Ask(at, "play-preset 3", folder::Clock::now() + 20s); });
        EXPECT_EQ(asked.answer, folder::Answer::Answered) << length;
        EXPECT_EQ(asked.outcome.text, note) << "an answer of " << length << " bytes was not whole";
    }
}

// The holder's outcome reaches the asker as it was made: its kind, and its
// text on one line.
TEST(FolderSocket, AnOutcomeReachesTheAskerAsItWasMade) {
    const struct {
        folder::Outcome sent;
        folder::Outcome heard;
    } cases[] = {
        {folder::Outcome::Done("Played Announcement #3."),
         folder::Outcome::Done("Played Announcement #3.")},
        {folder::Outcome::Refused("No message stored in this preset!"),
         folder::Outcome::Refused("No message stored in this preset!")},
        {folder::Outcome::Refused("Two\nlines."), folder::Outcome::Refused("Two lines.")},
        // Bad usage is the asking start's own: the holder's is a refusal.
        {folder::Outcome::BadUsage("There is no preset 10: presets go from 1 to 9."),
         folder::Outcome::Refused("There is no preset 10: presets go from 1 to 9.")},
    };
    for (const auto& c : cases) {
        const Address at;
        folder::Server server(at.Listen(), [&](std::shared_ptr<folder::Asker> asker) {
            asker->Send(folder::kTaken);
            asker->End(folder::AnswerLine(c.sent));
        });
        const Asked asked =
            WhileServing([&] { return Ask(at, "play-preset 3", folder::Clock::now() + 20s); });
        EXPECT_EQ(asked.answer, folder::Answer::Answered) << c.sent.text;
        EXPECT_EQ(asked.outcome.kind, c.heard.kind) << c.sent.text;
        EXPECT_EQ(asked.outcome.text, c.heard.text);
    }
}

TEST(FolderSocket, AnAskerThatHangsUpIsSeenGone) {
    const Address at;
    std::shared_ptr<folder::Asker> asked;
    folder::Server server(at.Listen(),
                          [&](std::shared_ptr<folder::Asker> asker) { asked = asker; });
    const int peer = at.Connect();
    send(peer, "play-preset 2\n", 14, MSG_NOSIGNAL);
    ServeFor(50ms);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->line(), "play-preset 2");
    EXPECT_FALSE(asked->gone());
    close(peer);
    ServeFor(50ms);
    EXPECT_TRUE(asked->gone());
    // An answer to nobody goes nowhere.
    asked->End("done late\n");
    EXPECT_EQ(server.connections(), 0u);
}

struct Holder {
    const char* name;
    std::chrono::milliseconds takenAfter;   // -1: never taken
    std::chrono::milliseconds answerAfter;  // after it was taken
    folder::Answer expected;
};

void PrintTo(const Holder& holder, std::ostream* out) {
    *out << holder.name;
}

class Deadlines : public testing::TestWithParam<Holder> {};

// The asker listens for "taken" until its deadline and a grace after it;
// once taken it waits for the call to be carried out.
TEST_P(Deadlines, TheAskerGivesUpOnlyOnACallNotTaken) {
    const Holder& holder = GetParam();
    const Address at;
    std::vector<std::shared_ptr<folder::Asker>> askers;
    folder::Server server(at.Listen(),
                          [&](std::shared_ptr<folder::Asker> asker) { askers.push_back(asker); });
    const auto deadline = folder::Clock::now() + 300ms;
    const auto grace = std::chrono::milliseconds(folder::kGraceMs);
    auto asking = std::async(std::launch::async, [&] { return Ask(at, "stop", deadline); });
    const auto start = folder::Clock::now();
    bool taken = false;
    bool answered = false;
    while (asking.wait_for(0s) != std::future_status::ready) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(1ms);
        if (askers.empty()) continue;
        const auto waited = folder::Clock::now() - start;
        if (!taken && holder.takenAfter.count() >= 0 && waited >= holder.takenAfter) {
            askers[0]->Send(folder::kTaken);
            taken = true;
        }
        if (taken && !answered && waited >= holder.takenAfter + holder.answerAfter) {
            askers[0]->End(std::string(folder::kDone) + "Stopped.\n");
            answered = true;
        }
        ASSERT_LT(waited, 20s) << "the asker never returned";
    }
    const Asked asked = asking.get();
    EXPECT_EQ(asked.answer, holder.expected);
    if (holder.expected == folder::Answer::NotInTime) {
        EXPECT_GE(folder::Clock::now(), deadline + grace);
        ServeFor(50ms);
        EXPECT_TRUE(askers[0]->gone()) << "the holder did not see the asker go";
    } else {
        EXPECT_TRUE(asked.outcome.done());
        EXPECT_EQ(asked.outcome.text, "Stopped.");
    }
}

const Holder kHolders[] = {
    {"NeverTaken", -1ms, 0ms, folder::Answer::NotInTime},
    {"TakenInTimeAnsweredLongAfter", 100ms, 3000ms, folder::Answer::Answered},
    {"TakenInTheGrace", 1000ms, 200ms, folder::Answer::Answered},
};

INSTANTIATE_TEST_SUITE_P(FolderSocket, Deadlines, testing::ValuesIn(kHolders),
                         [](const testing::TestParamInfo<Holder>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
