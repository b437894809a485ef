// The recorder and the player when the sound server breaks under them: no
// input at all, the input removed mid-recording, the server killed mid-
// recording and mid-playback. Each runs against a private server of its own,
// with the recorder or player in a helper process (the player and the readied
// microphone keep one connection to the sound server per process). Also: a
// link planted at the recording's name is replaced, never followed.
#include "microphone/microphone.h"

#include "audio_rig.h"
#include "fault_rig.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using namespace media_test;
using Clock = std::chrono::steady_clock;

constexpr char kLast[] = "LastAnnouncement.wav";
constexpr int kHangSeconds = 30;
// A microphone that plays a sine, and a speaker.
constexpr char kSineMicrophone[] =
    "load-module module-null-sink sink_name=speaker\n"
    "load-module module-sine-source source_name=mic rate=16000 frequency=440\n"
    "set-default-sink speaker\n"
    "set-default-source mic\n";
// The microphone as the server's only device. With a sink beside it, the
// server would move our stream to the sink's monitor when the microphone
// goes, and the recording would go on from there (as it goes on from the
// next microphone on a real machine): no loss to tell. Without one, the
// recording's stream loses its only source, and the recorder tells it.
constexpr char kOnlyMicrophone[] =
    "load-module module-sine-source source_name=mic rate=16000 frequency=440\n"
    "set-default-source mic\n";
// The sine source hands out its audio in blocks of up to 2 s, ahead of the
// clock: a recording of it can hold that much more than the time it ran.
constexpr double kSineBlockSeconds = 2.1;

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Runs the helper's recording against `server` until `fault` has been done
// to it, then asks it to save. Returns the helper's whole output.
template <typename Fault>
std::string RecordThrough(PrivateSoundServer* server, Fault fault) {
    const pid_t helper = StartHelper({"record"}, server->address(), "helper.out");
    EXPECT_GT(helper, 0);
    EXPECT_EQ(WaitForLine("helper.out", {"recording", "failed"}), "recording")
        << FileBytes("helper.out");
    fault();
    Touch("stop");
    int status = 0;
    EXPECT_TRUE(WaitForExit(helper, kHangSeconds, &status))
        << "the recorder hung: " << FileBytes("helper.out");
    return FileBytes("helper.out");
}

TEST(SoundServerFaults, NoInputIsToldInPlainWords) {
    ScratchFolder folder("no-input");
    PrivateSoundServer server("");  // no sources, no sinks
    ASSERT_TRUE(server.running());
    const pid_t helper = StartHelper({"record"}, server.address(), "helper.out");
    int status = 0;
    ASSERT_TRUE(WaitForExit(helper, kHangSeconds, &status)) << "OpenMicrophone hung";
    const std::string said = WaitForLine("helper.out", {"failed", "recording"});
    std::printf("%s\n", said.c_str());
    EXPECT_EQ(said.rfind("failed: No recording device could be opened", 0), 0u) << said;
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"helper.out"});
}

TEST(SoundServerFaults, InputRemovedMidRecordingKeepsWhatWasRecorded) {
    ScratchFolder folder("input-removed");
    PrivateSoundServer server(kOnlyMicrophone);
    ASSERT_TRUE(server.running());
    const int microphone = server.ModuleIndex("module-sine-source");
    ASSERT_GE(microphone, 0);
    Clock::time_point started, unloading, unloaded;
    const std::string said = RecordThrough(&server, [&] {
        started = Clock::now();
        Sleep(1.0);
        unloading = Clock::now();
        EXPECT_EQ(server.Pactl({"unload-module", std::to_string(microphone)}), 0);
        unloaded = Clock::now();
        Sleep(0.5);
    });
    std::printf("%s", said.c_str());
    EXPECT_NE(said.find("saved\nnote: The recording device was lost after"), std::string::npos)
        << said;
    ASSERT_TRUE(IsCompleteWave(kLast));
    const Wave recorded = ReadWave(kLast);
    // What came before the loss is kept, and the note says how much.
    EXPECT_GT(recorded.seconds(), SecondsBetween(started, unloading) - 0.1);
    EXPECT_LT(recorded.seconds(), SecondsBetween(started, unloaded) + kSineBlockSeconds);
    char told[32];
    std::snprintf(told, sizeof told, "after %.1f s", recorded.seconds());
    EXPECT_NE(said.find(told), std::string::npos) << said;
    const Region loud = LoudRegion(recorded.samples, 0.05f);
    EXPECT_GT(loud.end - loud.begin, recorded.samples.size() * 9 / 10) << "the sine is missing";
}

TEST(SoundServerFaults, ServerKilledMidRecordingKeepsAWholeFile) {
    ScratchFolder folder("killed-server-recording");
    WriteTone(kLast, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.3, 300);
    const std::string earlier = FileBytes(kLast);
    PrivateSoundServer server(kSineMicrophone);
    ASSERT_TRUE(server.running());
    const std::string said = RecordThrough(&server, [&] {
        Sleep(1.0);
        server.KillHard();
        Sleep(0.5);
    });
    std::printf("%s", said.c_str());
    // Told either way: saved with a note about the loss, or a failure.
    EXPECT_TRUE(said.find("note: ") != std::string::npos ||
                said.find("failed: ") != std::string::npos)
        << said;
    ASSERT_TRUE(IsCompleteWave(kLast));
    if (FileBytes(kLast) != earlier) {
        // How much arrived before the kill depends on how the sine source
        // handed out its blocks; the note must say what was kept.
        const Wave recorded = ReadWave(kLast);
        EXPECT_LT(recorded.seconds(), 1.5 + kSineBlockSeconds);
        char told[32];
        std::snprintf(told, sizeof told, "after %.1f s", recorded.seconds());
        EXPECT_NE(said.find(told), std::string::npos) << said;
    }
    for (const auto& name : folder.Files()) {
        EXPECT_EQ(name.find(".parlaro-"), std::string::npos) << name;
    }
}

TEST(SoundServerFaults, ServerKilledMidPlaybackIsTold) {
    ScratchFolder folder("killed-server-playback");
    WriteTone("long.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 5.0, 440);
    PrivateSoundServer server(
        "load-module module-null-sink sink_name=speaker\nset-default-sink speaker\n");
    ASSERT_TRUE(server.running());
    const pid_t helper = StartHelper({"play", "long.wav"}, server.address(), "helper.out");
    ASSERT_EQ(WaitForLine("helper.out", {"playing"}), "playing");
    Sleep(1.0);
    server.KillHard();
    int status = 0;
    ASSERT_TRUE(WaitForExit(helper, kHangSeconds, &status))
        << "the player hung: " << FileBytes("helper.out");
    const std::string said = WaitForLine("helper.out", {"failed", "played"});
    std::printf("%s\n", said.c_str());
    EXPECT_EQ(said.rfind("failed: The sound output stopped while playing", 0), 0u) << said;
}

// A link planted at the recording's name, pointing at another file, is
// replaced by the recording; the file it pointed at stays as it was.
struct PlantedLink {
    const char* name;
    const char* target;  // where the link points; "victim" files are made first
};

void PrintTo(const PlantedLink& link, std::ostream* out) {
    *out << link.name;
}

class PlantedLinkTest : public testing::TestWithParam<PlantedLink> {};

TEST_P(PlantedLinkTest, IsReplacedNeverFollowed) {
    ScratchFolder folder("planted-link");
    mkdir("elsewhere", 0755);
    WriteTone("victim.wav", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.2, 200);
    WriteTone("elsewhere/victim.wav", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.2, 200);
    const std::string victim = FileBytes("victim.wav");
    ASSERT_EQ(symlink(GetParam().target, kLast), 0);

    ASSERT_TRUE(OpenMicrophone().ok());
    Sleep(0.5);
    const MicrophoneResult closed = CloseMicrophone();
    ASSERT_TRUE(closed.ok()) << closed.error;

    struct stat status;
    ASSERT_EQ(lstat(kLast, &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << "the link is still there";
    EXPECT_TRUE(IsCompleteWave(kLast));
    EXPECT_NEAR(ReadWave(kLast).seconds(), 0.5, 0.05);
    EXPECT_EQ(FileBytes("victim.wav"), victim);
    EXPECT_EQ(FileBytes("elsewhere/victim.wav"), victim);
    EXPECT_FALSE(FileExists("elsewhere/LastAnnouncement.wav"));
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest,
                         testing::Values(PlantedLink{"ToFileBeside", "victim.wav"},
                                         PlantedLink{"ToFileElsewhere", "elsewhere/victim.wav"},
                                         PlantedLink{"ToFolder", "elsewhere"},
                                         PlantedLink{"Dangling", "elsewhere/no-such.wav"},
                                         PlantedLink{"ToItself", "LastAnnouncement.wav"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
