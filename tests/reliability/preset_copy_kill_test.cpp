// preset_copy_kill_test.cpp: a preset copy killed at a random moment leaves the
// preset either as it was or as the complete new file, never anything in
// between; the temporary files such kills leave are swept at the next start,
// while a copy in progress is left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <wx/init.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "audio_rig.h"
#include "fault_rig.h"
#include "media/file_replacement.h"

namespace {

using namespace media_test;
namespace fs = std::filesystem;

const char kPreset[] = "0_preset.wav";

std::vector<std::string> LeftoverCopies(const ScratchFolder& folder) {
    std::vector<std::string> names;
    for (const std::string& name : folder.Files()) {
        if (name.rfind(".parlaro-", 0) == 0) names.push_back(name);
    }
    return names;
}

TEST(PresetCopyKill, KilledCopyLeavesTheEarlierOrTheNewCompletePreset) {
    const int kills = CountFromEnvironment("PARLARO_RELIABILITY_KILLS", 50);
    ScratchFolder folder("copy-kill");
    // Two recordings of different lengths, large enough that a copy takes a
    // while: a kill lands before, during and after copying, flushing, renaming.
    WriteTone("a.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20, 440);
    WriteTone("b.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 31, 660);
    const std::string a = FileBytes("a.wav"), b = FileBytes("b.wav");
    fs::copy_file("a.wav", kPreset);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 40000);
    int earlier = 0, replaced = 0, leftovers = 0, mid_copy = 0;
    for (int kill = 0; kill < kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1));
        std::remove("helper.out");
        const pid_t helper = Start({COPY_HELPER, "a.wav", "b.wav", kPreset}, "helper.out");
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (FileBytes("helper.out").empty() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(FileBytes("helper.out"), "copying\n") << "the helper did not start";
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        Finish(helper, SIGKILL);

        ASSERT_TRUE(FileExists(kPreset)) << "the preset is gone";
        const std::string now = FileBytes(kPreset);
        ASSERT_TRUE(now == a || now == b)
            << "the preset is neither the earlier nor the new file (" << now.size() << " bytes)";
        ASSERT_TRUE(IsCompleteWave(kPreset));
        (now == a ? earlier : replaced) += 1;

        // What the next program start finds and sweeps.
        const std::vector<std::string> left = LeftoverCopies(folder);
        mid_copy += left.empty() ? 0 : 1;
        leftovers += static_cast<int>(left.size());
        EXPECT_EQ(media::RemoveLeftoverFiles(folder.path()), static_cast<int>(left.size()));
        EXPECT_EQ(LeftoverCopies(folder), std::vector<std::string>{});
    }
    std::printf(
        "preset copy kills: %d survived (preset whole: %d earlier, %d new), %d killed "
        "mid-copy, %d leftover temporary files swept, 0 lost\n",
        kills, earlier, replaced, mid_copy, leftovers);
    // A kill that never lands inside a copy proves nothing about one.
    EXPECT_GT(mid_copy, 0) << "no kill landed while a copy was in progress";
}

// The sweep takes only temporary names of this program (those of earlier
// versions too), and none that a copy in progress holds locked.
TEST(PresetCopyKill, SweepRemovesOnlyLeftoverCopies) {
    ScratchFolder folder("copy-sweep");
    struct Entry {
        const char* name;
        bool swept;
    };
    const Entry entries[] = {
        {".0_preset.wav.AbC123", true},
        {".8_preset.wav.zzzzzz", true},
        {"0_preset.wav", false},
        {".9_preset.wav.AbC123", false},
        {".0_preset.wav.AbC12", false},
        {".0_preset.wav.AbC1234", false},
        {"0_preset.wav.AbC123", false},
        {".parlaro-Ab12Cd.tmp", true},
        {".parlaro-recording-Ab12Cd.wav", true},
        {".parlaro-Ab12Cd.wav", false},
        {".parlaro-Ab12C.tmp", false},
        {".LastAnnouncement.wav.AbC123", false},
    };
    for (const Entry& entry : entries) std::ofstream(entry.name) << "x";
    // A copy in progress holds its lock (a lock of its own open file, as
    // another program's would be).
    std::ofstream(".3_preset.wav.Live00") << "x";
    const int live = open(".3_preset.wav.Live00", O_RDWR);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    EXPECT_EQ(media::RemoveLeftoverFiles(folder.path()), 4);
    close(live);
    for (const Entry& entry : entries) {
        EXPECT_EQ(FileExists(entry.name), !entry.swept) << entry.name;
    }
    EXPECT_TRUE(FileExists(".3_preset.wav.Live00")) << "a copy in progress was removed";
    EXPECT_EQ(media::RemoveLeftoverFiles(folder.path()), 1)
        << "once unlocked, the leftover is swept";
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitializer toolkit;
    if (!toolkit.IsOk()) return 1;
    return RUN_ALL_TESTS();
}
