// Snapcast's control port against a hostile stand-in server on 127.0.0.1
// (the real snapserver cannot be made to answer like this): however long
// its answer, however its bytes arrive, a call ends by its deadline with
// bounded memory, and a plain answer sent a byte at a time is still read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "zones/snapcast_control.h"

namespace {

using zones::Clock;

// The status has a single group, and the name the test expects back for the only room is that
// group's, although its list of clients is empty.
constexpr char kStatus[] =
    R"({"server":{"groups":[{"id":"g1","name":"kitchen","stream_id":"room_1","clients":[]}]}})";

// Listens on a free port; answers the first connection with `answer`,
// called with the connection once the request's line has come.
class FakeServer {
public:
    // The port is left at 0 in `address`, so bind lets the kernel pick a free one and getsockname
    // reads back which. If a step fails, port_ stays 0 and no thread is started, which the test
    // notices by checking that port() is above 0.
    explicit FakeServer(std::function<void(int, const std::atomic<bool>&)> answer) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, answer] {
            const int connection = accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            char c = 0;
            // The request is read a byte at a time up to its newline, so no answer starts before
            // the request is complete. The loop also ends when the client closes or recv fails,
            // and `answer` is called then too.
            while (!stop_ && c != '\n' && recv(connection, &c, 1, 0) == 1) {
            }
            answer(connection, stop_);
            close(connection);
        });
    }
    // The order matters: stop_ ends the answers that loop until told, the shutdown wakes a thread
    // still waiting in accept, and the listener is closed only after the join, so the thread never
    // works on a descriptor number that has been reused.
    ~FakeServer() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// MSG_NOSIGNAL makes a write to a connection the client has closed fail with an error; a SIGPIPE
// would end the whole test program. The result is dropped because a client hanging up mid-answer
// is expected here.
void Send(int connection, const std::string& text) {
    static_cast<void>(send(connection, text.data(), text.size(), MSG_NOSIGNAL));
}

// `result` is pasted in unquoted, so it has to be JSON text itself, like kStatus or the bare
// brackets of NestedTooDeep.
std::string Answer(const std::string& result) {
    return R"({"id":1,"jsonrpc":"2.0","result":)" + result + "}\r\n";
}

// An answer that can run on has to watch the flag it is given, since FakeServer's destructor joins
// the thread that runs it.
struct Case {
    const char* name;
    std::function<void(int, const std::atomic<bool>&)> answer;
    const char* error;  // empty: the status is read
};

// GoogleTest finds this by argument-dependent lookup and shows a case by its name; otherwise it
// would print the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

const Case kAnswers[] = {
    {"PlainAnswer", [](int c, const std::atomic<bool>&) { Send(c, Answer(kStatus)); }, ""},
    {"PlainAnswerAByteAtATime",
     [](int c, const std::atomic<bool>&) {
         for (const char byte : Answer(kStatus)) Send(c, std::string(1, byte));
     },
     ""},
    {"EndlessAnswer",
     [](int c, const std::atomic<bool>& stop) {
         const std::string chunk(65536, 'x');
         // No newline is ever sent, so the client has to give up on size before any line is
         // complete. Once it closes the connection, send fails and the loop ends.
         while (!stop && send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
         }
     },
     "Snapcast's server does not answer: its answer is longer than 1024 KiB"},
    {"LineJustPastTheLimit",
     [](int c, const std::atomic<bool>&) {
         // The x's alone are 1024 * 1024 = 1048576 bytes, exactly 1024 KiB, so the few characters
         // of JSON around them push the line over the limit. Unlike EndlessAnswer, this line does
         // end.
         Send(c, R"({"id":1,"result":")" + std::string(1024 * 1024, 'x') + "\"}\n");
     },
     "Snapcast's server does not answer: its answer is longer than 1024 KiB"},
    {"TrickleWithoutEnd",
     [](int c, const std::atomic<bool>& stop) {
         // A byte every 5 ms makes about 100 bytes in the test's 500 ms, far below the size limit,
         // so only the deadline can end the call. A wait that started afresh with each byte would
         // go on for as long as the trickle does.
         while (!stop && send(c, "x", 1, MSG_NOSIGNAL) == 1) {
             std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
     },
     "Snapcast's server does not answer: no answer in time"},
    {"EndlessNotifications",
     [](int c, const std::atomic<bool>& stop) {
         // Each line is complete and well-formed but carries no id, so it is a notification and
         // not the reply. The expected error is the one about time: the deadline has to hold
         // across many lines passed over.
         const std::string note = "{\"method\":\"Client.OnVolumeChanged\"}\n";
         while (!stop && send(c, note.data(), note.size(), MSG_NOSIGNAL) > 0) {
         }
     },
     "Snapcast's server does not answer: no answer in time"},
    {"NestedTooDeep",
     [](int c, const std::atomic<bool>&) {
         // The brackets come to about 200 KB, well under the 1024 KiB limit, so it is the depth
         // that gets this answer refused.
         Send(c, Answer(std::string(100000, '[') + std::string(100000, ']')));
     },
     "Snapcast's server does not answer: its answer is nested deeper than 32 levels"},
    {"Silent",
     [](int, const std::atomic<bool>& stop) {
         while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
     },
     "Snapcast's server does not answer: no answer in time"},
};

class HostileServers : public testing::TestWithParam<Case> {};

TEST_P(HostileServers, EndTheCallByItsDeadlineOrAreRead) {
    FakeServer server(GetParam().answer);
    ASSERT_GT(server.port(), 0);
    zones::SnapcastControl control(server.port());
    const auto started = Clock::now();
    // The deadline is a point in time, not a length per read: connecting, sending and reading
    // share the same 500 ms.
    const auto rooms = control.Rooms(started + std::chrono::milliseconds(500));
    const auto took = Clock::now() - started;
    RecordProperty(
        "milliseconds",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // Past the deadline by no more than one read and a parse.
    EXPECT_LT(took, std::chrono::milliseconds(700));
    if (std::string(GetParam().error).empty()) {
        // These two are ASSERTs because the line after them reads rooms.value[0], which must
        // exist.
        ASSERT_TRUE(rooms.ok()) << rooms.error;
        ASSERT_EQ(rooms.value.size(), 1u);
        EXPECT_EQ(rooms.value[0].name, "kitchen");
    } else {
        EXPECT_FALSE(rooms.ok());
        // Too long, too deep and too late all give the same kind of failure; only the text tells
        // them apart.
        EXPECT_EQ(rooms.failure, parlaro::Failure::NoAudio);
        EXPECT_EQ(rooms.error, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(SnapcastControl, HostileServers, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<Case>& info) {
                             // The name becomes the last part of the test's name, so each Case
                             // needs a unique one made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(SnapcastControl, JsonDepthCountsNestingOutsideStrings) {
    // The outer object, the array, the object in it and the empty array make 4: an empty container
    // counts as a level too.
    EXPECT_EQ(zones::JsonDepth(R"({"a":[1,{"b":[]}]})"), 4u);
    // The escaped quote must not end the string, or the brackets after it would be counted; only
    // the outer object is left, so 1.
    EXPECT_EQ(zones::JsonDepth(R"({"a":"[[[[\"[[{{"})"), 1u);
    EXPECT_EQ(zones::JsonDepth("42"), 0u);
}

}  // namespace
