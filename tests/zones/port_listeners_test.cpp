// Who listens on a port: the kernel's table read from crafted text, then
// from the kernel itself, with listeners of this user's and of another's
// (started as nobody through setpriv); and Snapcast's control port asked
// only of this user's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "process.h"
#include "zones/port_listeners.h"
#include "zones/snapcast_control.h"

namespace {

// Put before the rows of each case, since the kernel's table opens with this line too.
constexpr char kHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// One row of the table as the kernel writes it.
std::string Row(const std::string& local, const std::string& state, int uid) {
    // Only the local address with its port, the state and the user vary, as the second, fourth and
    // eighth fields; the rest is filler in the kernel's layout.
    return "   0: " + local + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) +
           "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

struct TableCase {
    const char* name;
    std::string table;
    std::vector<uid_t> users;  // those listening on 1705 that 127.0.0.1 reaches
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in messages instead
// of the struct's bytes.
void PrintTo(const TableCase& c, std::ostream* out) {
    *out << c.name;
}

const TableCase kTables[] = {
    {"Loopback", Row("0100007F:06A9", "0A", 1000), {1000}},
    {"EveryAddress", Row("00000000:06A9", "0A", 1000), {1000}},
    {"MappedLoopback6", Row("0000000000000000FFFF00000100007F:06A9", "0A", 1000), {1000}},
    {"EveryAddress6", Row("00000000000000000000000000000000:06A9", "0A", 1000), {1000}},
    {"OnlyIpv6Loopback", Row("00000000000000000000000001000000:06A9", "0A", 1000), {}},
    {"AnotherLoopbackAddress", Row("0200007F:06A9", "0A", 1000), {}},
    {"AnotherAddress", Row("0100A8C0:06A9", "0A", 1000), {}},
    {"ConnectedNotListening", Row("0100007F:06A9", "01", 1000), {}},
    {"AnotherPort", Row("0100007F:06A8", "0A", 1000), {}},
    {"TwoUsers", Row("0100007F:06A9", "0A", 0) + Row("00000000:06A9", "0A", 65534), {0, 65534}},
    {"AmongOthers",
     Row("0100007F:0016", "0A", 0) + Row("0100007F:9C40", "01", 0) +
         Row("0100007F:06A9", "0A", 1000),
     {1000}},
    {"HeaderOnly", "", {}},
    {"CutShort", "   0: 0100007F:06A9 00000000:0000 0A 00000000:00000000\n", {}},
    {"NotHex", Row("0100007G:06A9", "0A", 1000) + Row("0100007F:06AZ", "0A", 1000), {}},
    {"AddressOfOddLength", Row("100007F:06A9", "0A", 1000), {}},
    {"NoUser",
     "   0: 0100007F:06A9 00000000:0000 0A 00000000:00000000 00:00000000 00000000 x\n",
     {}},
};

class KernelTables : public testing::TestWithParam<TableCase> {};

// The rows are written as a little-endian machine's kernel writes them.
TEST_P(KernelTables, GiveTheUsersListeningWhereLoopbackReaches) {
    ASSERT_EQ(htonl(1), 0x01000000u) << "the crafted rows are a little-endian machine's";
    EXPECT_EQ(zones::LoopbackListeners(kHeader + GetParam().table, 1705), GetParam().users);
}

INSTANTIATE_TEST_SUITE_P(PortListeners, KernelTables, testing::ValuesIn(kTables),
                         [](const testing::TestParamInfo<TableCase>& info) {
                             // The name becomes part of the test's name, so case names must be
                             // unique and made of letters and digits only.
                             return std::string(info.param.name);
                         });

// A socket of this process's listening on `address`; its port, or 0.
class Listener {
public:
    // Tries the text as an IPv4 address, then as an IPv6 one. A constructor returns nothing, so
    // any failure shows as port 0, which the test checks before going on.
    explicit Listener(const std::string& address) {
        // Zeroed storage leaves the port 0, which makes the kernel choose a free one. Both
        // pointers below view this same storage, and only the one matching the family is used
        // afterwards.
        sockaddr_storage bound{};
        socklen_t length = 0;
        auto* four = reinterpret_cast<sockaddr_in*>(&bound);
        auto* six = reinterpret_cast<sockaddr_in6*>(&bound);
        if (inet_pton(AF_INET, address.c_str(), &four->sin_addr) == 1) {
            four->sin_family = AF_INET;
            length = sizeof *four;
        } else if (inet_pton(AF_INET6, address.c_str(), &six->sin6_addr) == 1) {
            six->sin6_family = AF_INET6;
            length = sizeof *six;
        } else {
            return;
        }
        fd_ = socket(bound.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // getsockname writes the bound address back over the request, which is how the port the
        // kernel chose becomes known.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&bound), length) != 0 ||
            listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            return;
        }
        // The port is stored in network byte order, while callers need it as an ordinary number.
        port_ = ntohs(bound.ss_family == AF_INET ? four->sin_port : six->sin6_port);
    }
    ~Listener() {
        // The socket may be open even though bind or listen failed, so this looks at the
        // descriptor and not at the port.
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct AddressCase {
    const char* name;
    const char* address;
    bool reached;  // from 127.0.0.1
};

void PrintTo(const AddressCase& c, std::ostream* out) {
    *out << c.name;
}

// "::" counts as reached because a Linux IPv6 socket on every address takes IPv4 connections too,
// unless the system or the socket restricts it to IPv6. "::1" has no such IPv4 side.
const AddressCase kAddresses[] = {
    {"Loopback", "127.0.0.1", true},
    {"EveryAddress", "0.0.0.0", true},
    {"EveryAddress6", "::", true},
    {"OnlyIpv6Loopback", "::1", false},
    {"AnotherLoopbackAddress", "127.0.0.2", false},
};

class KernelListeners : public testing::TestWithParam<AddressCase> {};

TEST_P(KernelListeners, AreFoundWithThisUserWhereLoopbackReaches) {
    // Must stay alive until the table has been read: its destructor closes the socket, and the row
    // would go with it.
    const Listener listener(GetParam().address);
    ASSERT_GT(listener.port(), 0) << "cannot listen on " << GetParam().address;
    const auto users = zones::LoopbackListenersNow(listener.port());
    ASSERT_TRUE(users.ok()) << users.error;
    // The port was chosen for this socket alone, so the answer is exactly this user once, or
    // nobody.
    EXPECT_EQ(users.value,
              GetParam().reached ? std::vector<uid_t>{getuid()} : std::vector<uid_t>{});
}

INSTANTIATE_TEST_SUITE_P(PortListeners, KernelListeners, testing::ValuesIn(kAddresses),
                         [](const testing::TestParamInfo<AddressCase>& info) {
                             return std::string(info.param.name);
                         });

// A stand-in Snapcast control port in a process of its own, listening on
// 127.0.0.1: it prints its port, answers the first request with one room,
// and once the connection ends prints how many bytes it was sent.
constexpr char kStandIn[] = R"(
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
connection, _ = listener.accept()
received = b""
while True:
    chunk = connection.recv(4096)
    if not chunk:
        break
    if b"\n" in chunk and b"\n" not in received:
        connection.sendall(b'{"id":1,"jsonrpc":"2.0","result":{"server":{"groups":'
                           b'[{"id":"g1","name":"kitchen","stream_id":"room_1",'
                           b'"clients":[]}]}}}\r\n')
    received += chunk
print(len(received), flush=True)
)";

class StandIn {
public:
    // With as_nobody, setpriv changes user and group and then runs the same Python program, which
    // takes root. Without it the program runs as the current user.
    explicit StandIn(bool as_nobody) {
        std::vector<std::string> argv;
        if (as_nobody) {
            argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        }
        // Debian's own, which nobody may run too.
        argv.insert(argv.end(), {"/usr/bin/python3", "-c", kStandIn});
        pid_ = process_support::StartReading(argv, &output_);
        // Waits for the program's first line, which it prints after listen, so the port accepts
        // connections once the constructor returns. A program that failed to start gives an empty
        // line and port 0.
        port_ = std::atoi(NextLine().c_str());
    }
    ~StandIn() {
        if (output_ >= 0) close(output_);
        // The program may still be waiting for a connection and would not end by itself, so it is
        // killed.
        process_support::Finish(pid_, SIGKILL);
    }
    int port() const { return port_; }
    // What it printed next, up to its line's end.
    std::string NextLine() {
        // Reads a byte at a time so that nothing past the line's end is taken from a later call.
        // It blocks until the program writes, and returns what it has when the output closes.
        std::string line;
        char c = 0;
        while (output_ >= 0 && read(output_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
};

TEST(PortListeners, FindAnotherUsersListener) {
    if (getuid() != 0) GTEST_SKIP() << "starting a program as nobody needs root";
    StandIn other(true);
    ASSERT_GT(other.port(), 0);
    const auto users = zones::LoopbackListenersNow(other.port());
    ASSERT_TRUE(users.ok()) << users.error;
    // 65534 is the user id of nobody on Debian.
    EXPECT_EQ(users.value, std::vector<uid_t>{65534});
}

TEST(SnapcastControl, AsksNothingOfAnotherUsersProgramOnThePort) {
    if (getuid() != 0) GTEST_SKIP() << "starting a program as nobody needs root";
    StandIn other(true);
    ASSERT_GT(other.port(), 0);
    {
        // The inner block destroys the control before NextLine is called: the program prints its
        // count only after the connection has ended, so with the control still alive the read
        // could wait forever.
        zones::SnapcastControl control(other.port());
        const auto rooms = control.Rooms(zones::Clock::now() + std::chrono::milliseconds(500));
        EXPECT_FALSE(rooms.ok());
        EXPECT_TRUE(control.AnsweredByOtherUser());
        EXPECT_EQ(rooms.error, "Snapcast's port " + std::to_string(other.port()) +
                                   " is held by another user's program (user 65534)");
    }
    // The count is printed only after a connection was accepted and closed, so "0" means that the
    // control connected but sent no request.
    EXPECT_EQ(other.NextLine(), "0") << "bytes it was sent";
}

// The counterpart of the test above: the program and its answer are the same and only the user
// differs, so the refusal there comes from who owns the listener.
TEST(SnapcastControl, BelievesTheSameProgramRunByThisUser) {
    StandIn ours(false);
    ASSERT_GT(ours.port(), 0);
    {
        zones::SnapcastControl control(ours.port());
        const auto rooms = control.Rooms(zones::Clock::now() + std::chrono::milliseconds(500));
        // The program answers only after receiving a line end, so rooms read here also show that a
        // request was sent.
        ASSERT_TRUE(rooms.ok()) << rooms.error;
        EXPECT_FALSE(control.AnsweredByOtherUser());
        ASSERT_EQ(rooms.value.size(), 1u);
        EXPECT_EQ(rooms.value[0].name, "kitchen");
    }
    EXPECT_NE(ours.NextLine(), "0");
}

}  // namespace
