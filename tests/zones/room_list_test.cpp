// The rooms read from Server.GetStatus's answer: names as the operator
// knows them, whatever Snapcast fills in or leaves out.
#include <gtest/gtest.h>

#include "zones/snapcast_control.h"

namespace {

struct StatusCase {
    const char* name;
    // Not owned: the text has to outlive the tests, as string literals and the constant kOneOfEach
    // do.
    const char* status;
    std::vector<zones::Room> rooms;
};

// Pastes its arguments in unescaped, so names must not contain quotes or backslashes. Here clients
// is ready JSON: Client results joined by commas, or nothing.
std::string Group(const std::string& id, const std::string& name, const std::string& clients,
                  const std::string& stream = "music") {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","stream_id":")" + stream +
           R"(","clients":[)" + clients + "]}";
}

// Each client's host is called "machine", a name that no expected room carries, so a reader that
// fell back to the host's name would fail.
std::string Client(const std::string& id, const std::string& set_name, bool connected) {
    return R"({"id":")" + id + R"(","connected":)" + (connected ? "true" : "false") +
           R"(,"config":{"name":")" + set_name + R"(","latency":0},"host":{"name":"machine"}})";
}

// One group for each way to a name. g1 has no name set anywhere and takes its client's id, g2
// takes the name set on its client, and g3 keeps its own name over its client's. g4 joins its two
// clients as "a+b" and counts as connected although only b is.
const std::string kOneOfEach =
    R"({"server":{"groups":[)" + Group("g1", "", Client("kitchen", "", true)) + "," +
    Group("g2", "", Client("aa:bb", "Shop", false), "pages") + "," +
    Group("g3", "Hall", Client("h1", "", true)) + "," +
    Group("g4", "", Client("a", "", false) + "," + Client("b", "", true)) + R"(],"streams":[]}})";

class RoomsFromStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(RoomsFromStatus, NamesEachRoomAsTheOperatorKnowsIt) {
    const StatusCase& c = GetParam();
    const auto read = zones::RoomsFromStatus(c.status);
    ASSERT_TRUE(read.ok()) << read.error;
    // Must stop the test on a mismatch, because the loop indexes both lists by the expected size.
    ASSERT_EQ(read.value.size(), c.rooms.size());
    for (size_t i = 0; i < c.rooms.size(); ++i) {
        EXPECT_EQ(read.value[i].group, c.rooms[i].group);
        EXPECT_EQ(read.value[i].name, c.rooms[i].name);
        EXPECT_EQ(read.value[i].stream, c.rooms[i].stream);
        EXPECT_EQ(read.value[i].connected, c.rooms[i].connected) << c.rooms[i].name;
    }
}

// A group with no id is left out while the answer as a whole still succeeds, unlike the numeric id
// that is refused below.
INSTANTIATE_TEST_SUITE_P(
    Answers, RoomsFromStatus,
    testing::Values(
        StatusCase{"OneOfEach",
                   kOneOfEach.c_str(),
                   {{"g1", "kitchen", "music", true},
                    {"g2", "Shop", "pages", false},
                    {"g3", "Hall", "music", true},
                    {"g4", "a+b", "music", true}}},
        StatusCase{"NoRooms", R"({"server":{"groups":[]}})", {}},
        StatusCase{"GroupWithoutId", R"({"server":{"groups":[{"name":"x","clients":[]}]}})", {}}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST(RoomsFromStatusRefuses, AnswersThatAreNoListOfRooms) {
    for (const char* answer : {"", "not json", "null", "{}", R"({"server":{"groups":7}})",
                               R"({"server":{"groups":[{"id":5}]}})"}) {
        const auto read = zones::RoomsFromStatus(answer);
        EXPECT_FALSE(read.ok()) << answer;
        EXPECT_EQ(read.failure, parlaro::Failure::NoAudio) << answer;
    }
}

}  // namespace
