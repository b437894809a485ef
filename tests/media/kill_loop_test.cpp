// A recorder killed with SIGKILL at random moments, again and again: while
// it opens the device, records, completes the file or renames it. After each
// kill "LastAnnouncement.wav" is whole (the earlier recording or a new one),
// and the temporary files killed recorders leave are gone after the next
// recording. PARLARO_KILL_LOOPS sets the number of kills (50 by default),
// PARLARO_KILL_SEED the random seed (printed, to repeat a run).
#include "microphone/microphone.h"

#include "audio_rig.h"
#include "fault_rig.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace media_test;

constexpr char kLast[] = "LastAnnouncement.wav";
constexpr char kTempPrefix[] = ".parlaro-";

size_t TemporaryFiles(const ScratchFolder& folder) {
    size_t count = 0;
    for (const auto& name : folder.Files()) count += name.rfind(kTempPrefix, 0) == 0;
    return count;
}

TEST(KillLoop, RecordingsKilledAtRandomLeaveWholeFiles) {
    ScratchFolder folder("kill-loop");
    const long loops = CountFromEnvironment("PARLARO_KILL_LOOPS", 50);
    const unsigned seed = static_cast<unsigned>(CountFromEnvironment(
        "PARLARO_KILL_SEED", static_cast<long>(std::random_device{}() & 0xffff)));
    std::mt19937 random(seed);
    // Up to 1.2 s after the start: some kills land before the first
    // recording began, most during one of the short recordings the helper
    // makes and saves one after another.
    std::uniform_int_distribution<int> kill_after_ms(0, 1200);
    WriteTone(kLast, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.3, 300);

    long kept_earlier = 0, replaced = 0, saves_seen = 0;
    std::string earlier = FileBytes(kLast);
    for (long loop = 0; loop < loops; ++loop) {
        const pid_t helper = StartHelper({"cycle", std::to_string(random())}, "", "helper.out");
        ASSERT_GT(helper, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
        kill(helper, SIGKILL);
        int status = 0;
        ASSERT_TRUE(WaitForExit(helper, 30, &status)) << "a killed recorder did not end";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the recorder ended before it was killed: " << FileBytes("helper.out");

        ASSERT_TRUE(IsCompleteWave(kLast)) << "after kill " << loop + 1 << " (seed " << seed << ")";
        const std::string now = FileBytes(kLast);
        if (now == earlier) {
            ++kept_earlier;
        } else {
            ++replaced;
            earlier = now;
        }
        const std::string output = FileBytes("helper.out");
        for (size_t at = output.find("saved"); at != std::string::npos;
             at = output.find("saved", at + 1)) {
            ++saves_seen;
        }
        // Each recording sweeps what killed recorders left: at most the file
        // of the one just killed remains.
        ASSERT_LE(TemporaryFiles(folder), 1u) << "after kill " << loop + 1;
    }
    // One more recording sweeps the last leftover.
    ASSERT_TRUE(OpenMicrophone().ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(CloseMicrophone().ok());
    EXPECT_TRUE(IsCompleteWave(kLast));
    EXPECT_EQ(TemporaryFiles(folder), 0u);
    std::printf(
        "kills survived: %ld of %ld (seed %u); afterwards the earlier file %ld times, a new one "
        "%ld times; %ld saves completed in between; 0 damaged files\n",
        kept_earlier + replaced, loops, seed, kept_earlier, replaced, saves_seen);
    EXPECT_GT(replaced, 0) << "no kill ever came after a save: the loop tests nothing";
}

}  // namespace
