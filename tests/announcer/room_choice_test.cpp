// The choice of rooms on disk, and the small-file reader under it: whatever
// sits under the choice's name is read at once and within its limit, or
// refused with a reason; a room's name is one line of text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "folder/room_choice.h"
#include "folder/small_file.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Each test in a folder of its own, entered as the working folder is.
class InAFolder : public testing::Test {
public:
    // mkdtemp writes the final letters over the X's, so the name has to be a writable array and
    // not a pointer to a literal. The old working folder is noted before the new one is entered,
    // since TearDown goes back to it.
    void SetUp() override {
        char name[] = "/tmp/parlaro-choice-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder_ = name;
        was_ = fs::current_path();
        fs::current_path(folder_);
    }
    // The order counts: the socket is closed and the working folder left before the folder is
    // removed. Closing a bound socket leaves its name on disk, which remove_all then clears with
    // the rest.
    void TearDown() override {
        if (socket_ >= 0) close(socket_);
        fs::current_path(was_);
        fs::remove_all(folder_);
    }
    // The stream is a temporary, closed at the end of the statement, so the text is on file before
    // a reader opens it. Binary mode keeps line ends such as "\r\n" byte for byte.
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }

    // Set by the Socket case from outside the class, hence public; -1 means there is nothing for
    // TearDown to close.
    int socket_ = -1;

protected:
    std::string folder_;
    fs::path was_;
};

struct Case {
    // Serves as the end of the test's name too, where gtest takes letters, digits and underscores,
    // and no name twice. The test body looks for "Missing" and "LinkToNowhere" by this text.
    const char* name;
    // Puts the case's file under the given name, relative to the test's folder, so it must run
    // after SetUp.
    std::function<void(InAFolder*, const std::string&)> make;
    const char* error;  // empty: read, its text "kitchen\n"
};

// gtest finds this by argument lookup and shows the case by name in its messages; without it a
// Case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

// What may sit under a file's name, and what reading it says.
const Case kFiles[] = {
    {"RegularFile", [](InAFolder* t, const std::string& p) { t->Write(p, "kitchen\n"); }, ""},
    {"NamedPipe", [](InAFolder*, const std::string& p) { mkfifo(p.c_str(), 0600); },
     "f is a named pipe, not a regular file"},
    {"LinkToDevZero",
     [](InAFolder*, const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
     "f is a device, not a regular file"},
    {"Folder", [](InAFolder*, const std::string& p) { fs::create_directory(p); },
     "f is a folder, not a regular file"},
    {"Socket",
     [](InAFolder* t, const std::string& p) {
         // bind is what makes the socket's file; nobody needs to listen, as the reader has to
         // refuse it by its kind. The zeroed address and the copy of at most one byte less than
         // sun_path leave the path ended by a zero.
         t->socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         p.copy(address.sun_path, sizeof address.sun_path - 1);
         static_cast<void>(bind(t->socket_, reinterpret_cast<sockaddr*>(&address), sizeof address));
     },
     "f is a socket, not a regular file"},
    {"TooLarge", [](InAFolder* t, const std::string& p) { t->Write(p, std::string(1025, 'k')); },
     "f is larger than 1024 bytes"},
    {"SparseHuge",
     [](InAFolder*, const std::string& p) {
         // Growing an empty file by ftruncate gives it 8 GiB of length with hardly any disk behind
         // it. The LL is needed: 8 << 30 is 8589934592, too much for a 32-bit int.
         const int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0600);
         EXPECT_EQ(ftruncate(fd, 8LL << 30), 0);
         close(fd);
     },
     "f is larger than 1024 bytes"},
    {"Missing", [](InAFolder*, const std::string&) {}, "f: No such file or directory"},
    {"LinkToNowhere",
     [](InAFolder*, const std::string& p) { ASSERT_EQ(symlink("/nonexistent/x", p.c_str()), 0); },
     "f: No such file or directory"},
};

// InAFolder is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class SmallFiles : public InAFolder, public testing::WithParamInterface<Case> {};

TEST_P(SmallFiles, AreReadAtOnceOrRefusedWithAReason) {
    GetParam().make(this, "f");
    // Taken after the case's file is made, so that the bound covers the read alone.
    const auto started = Clock::now();
    const parlaro::ResultWith<std::string> read = folder::ReadSmallFile("f", 1024);
    // A FIFO without a writer or a device would hold a plain open or read
    // for ever: this bound only shows that nothing waited.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    // Made a std::string so that empty() and the comparison below go by the text and not by a
    // pointer.
    const std::string error = GetParam().error;
    if (error.empty()) {
        ASSERT_TRUE(read.ok()) << read.error;
        EXPECT_EQ(read.value, "kitchen\n");
    } else {
        EXPECT_FALSE(read.ok());
        EXPECT_EQ(read.error, error);
        // Missing is no fault of the file: no choice made yet.
        EXPECT_EQ(read.failure, std::string(GetParam().name) == "Missing" ||
                                        std::string(GetParam().name) == "LinkToNowhere"
                                    ? parlaro::Failure::Usage
                                    : parlaro::Failure::BadFile);
    }
}

INSTANTIATE_TEST_SUITE_P(ReadSmallFile, SmallFiles, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The limit itself still passes: 1024 bytes are read here, while the TooLarge case is refused at
// 1025.
TEST_F(InAFolder, AFileOfExactlyTheLimitIsReadWhole) {
    Write("f", std::string(1024, 'k'));
    const auto read = folder::ReadSmallFile("f", 1024);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.value.size(), 1024u);
}

TEST_F(InAFolder, TheChoiceIsReadBackAsItWasKept) {
    // Each list is kept over the one before, so the empty list also shows that "kitchen" and
    // "shop" are gone and not added to.
    for (const std::vector<std::string>& rooms :
         {std::vector<std::string>{"kitchen", "shop"}, std::vector<std::string>{},
          std::vector<std::string>{std::string(folder::kRoomNameBytes, 'k'), "café"}}) {
        ASSERT_TRUE(folder::ChooseRooms(rooms).ok());
        const auto read = folder::ChosenRooms();
        ASSERT_TRUE(read.ok()) << read.error;
        EXPECT_EQ(read.value, rooms);
    }
    // The most rooms a choice holds fit in its file.
    std::vector<std::string> most;
    // The number in front makes the names differ. With 64 rooms and 200 bytes a name, 0 to 9 give
    // 198 bytes and 10 to 63 give 199: 12726 bytes of names, below the file's 16384.
    for (size_t i = 0; i < folder::kMostRooms; ++i) {
        most.push_back(std::to_string(i) + std::string(folder::kRoomNameBytes - 3, 'r'));
    }
    ASSERT_TRUE(folder::ChooseRooms(most).ok());
    const auto read = folder::ChosenRooms();
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.value, most);
}

// A missing file is a success with an empty list, the same value as an empty choice that was kept,
// so callers can't tell the two apart.
TEST_F(InAFolder, NoChoiceYetIsEveryRoom) {
    const auto read = folder::ChosenRooms();
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_TRUE(read.value.empty());
}

TEST_F(InAFolder, AHandWrittenChoiceWithWindowsLineEndsIsRead) {
    // Three lines, two rooms: the carriage returns and the spaces around "shop" are dropped, and
    // the last line, empty without its carriage return, gives no room.
    Write(folder::kChosenRoomsFile, "kitchen\r\n shop \r\n\r\n");
    const auto read = folder::ChosenRooms();
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.value, (std::vector<std::string>{"kitchen", "shop"}));
}

TEST_F(InAFolder, AChoiceThatCannotBeReadSaysWhy) {
    const struct {
        const char* name;
        std::function<void()> make;
        std::string error;
    } cases[] = {
        {"named pipe", [] { mkfifo(folder::kChosenRoomsFile, 0600); },
         "chosen-rooms.txt is a named pipe, not a regular file"},
        {"too many rooms",
         [this] {
             // All 10000 lines would be 58890 bytes. Cut to 16384, the text just passes the limit
             // on size, so it is the count of rooms that refuses it.
             std::string text;
             for (int i = 0; i < 10000; ++i) text += "r" + std::to_string(i) + "\n";
             Write(folder::kChosenRoomsFile, text.substr(0, 16 * 1024));
         },
         "chosen-rooms.txt: A room's name is one line of text: at most 64 rooms are chosen at "
         "once."},
        {"control character",
         [this] { Write(folder::kChosenRoomsFile, "kitchen\nback\x1byard\n"); },
         "chosen-rooms.txt: A room's name is one line of text: no control characters, such as a "
         "line break."},
        {"too large", [this] { Write(folder::kChosenRoomsFile, std::string(16 * 1024 + 1, 'r')); },
         "chosen-rooms.txt is larger than 16384 bytes"},
    };
    for (const auto& c : cases) {
        // The round before left its own choice here, and mkfifo would fail on a name already
        // taken.
        fs::remove_all(folder::kChosenRoomsFile);
        c.make();
        const auto read = folder::ChosenRooms();
        EXPECT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.failure, parlaro::Failure::BadFile) << c.name;
        EXPECT_EQ(read.error, c.error) << c.name;
        // A new choice replaces whatever was there, but a folder.
        EXPECT_TRUE(folder::ChooseRooms({"kitchen"}).ok()) << c.name;
        // Reading it back shows that the pipe or the bad text is really gone, as either would be
        // refused again.
        const auto kept = folder::ChosenRooms();
        EXPECT_TRUE(kept.ok()) << c.name << ": " << kept.error;
    }
}

// ChooseRooms writes into the working folder: one of the test's own.
class RoomNames : public InAFolder {};

TEST_F(RoomNames, AreOneLineOfTextOfAtMostTwoHundredBytesAndSixtyFourAtOnce) {
    // The name with a zero byte is given its length, 5; without it the string would end at "nul",
    // which is a good name.
    const struct {
        std::string name;
        bool room;
    } cases[] = {
        {"kitchen", true},
        {"Küche+Flur", true},
        {std::string(200, 'k'), true},
        {std::string(201, 'k'), false},
        {"", false},
        {"kitchen\nall", false},
        {"back\tyard", false},
        {"bell\a", false},
        {"del\x7f", false},
        {std::string("nul\0x", 5), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folder::IsRoomName(c.name), c.room) << c.name;
        EXPECT_EQ(folder::CheckRoomNames({c.name}).ok(), c.room) << c.name;
        const parlaro::Result chosen = folder::ChooseRooms({c.name});
        EXPECT_EQ(chosen.ok(), c.room) << c.name;
        // A bad name handed in by a caller is a Usage failure, whereas the same name found in the
        // file is BadFile, as in the test above.
        EXPECT_EQ(chosen.failure, c.room ? parlaro::Failure::None : parlaro::Failure::Usage)
            << c.name;
        // rfind from position 0 can match at the very start alone: it gives 0 when the error opens
        // with this sentence and npos otherwise, as for the empty error of a success.
        EXPECT_EQ(chosen.error.rfind("A room's name is one line of text: ", 0),
                  c.room ? std::string::npos : 0u)
            << c.name;
    }
    // Equal names are not merged before counting: 64 times "r" passes and 65 times is refused.
    EXPECT_TRUE(folder::CheckRoomNames(std::vector<std::string>(64, "r")).ok());
    EXPECT_EQ(folder::CheckRoomNames(std::vector<std::string>(65, "r")).error,
              "A room's name is one line of text: at most 64 rooms are chosen at once.");
}

TEST_F(RoomNames, AListOfAnyLengthIsRefusedAtOnce) {
    std::string list;
    // Builds a list of 7888890 bytes before the clock starts, so the second allowed below is for
    // RoomsFromList alone.
    for (int i = 0; i < 1000000; ++i) list += "r" + std::to_string(i) + ",";
    const auto started = Clock::now();
    const auto read = folder::RoomsFromList(list);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.error,
              "A room's name is one line of text: at most 64 rooms are chosen at once.");
}

}  // namespace
