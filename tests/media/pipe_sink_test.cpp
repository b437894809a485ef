// The server holds a deep buffer of the player's sound on every kind of
// output: a pipe that another program reads by its own clock (a pipe sink,
// as Snapcast's server reads for the rooms) finds it never empty, and a busy
// machine does not run the desktop's speaker dry. A new stream starts empty,
// so the depth costs no start time.
#include "audio_rig.h"
#include "fault_rig.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace media_test;

TEST(OutputBuffer, DeepOnASinkThatFeedsAPipeAndOnASpeaker) {
    ScratchFolder folder("pipe-sink");
    // Paced by the system clock, as by a reader, so that the test needs none.
    PrivateSoundServer server(std::string(kDesktopDevices) +
                              "load-module module-pipe-sink sink_name=pipe file=" + folder.path() +
                              "/fifo use_system_clock_for_timing=yes\n");
    ASSERT_TRUE(server.running());
    WriteTone("long.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4.0, 440, 0.3);
    for (const char* sink : {"pipe", "speaker"}) {
        SCOPED_TRACE(sink);
        ASSERT_EQ(server.Pactl({"set-default-sink", sink}), 0);
        const std::string log = std::string(sink) + ".out";
        const pid_t helper = StartHelper({"play", "long.wav"}, server.address(), log);
        ASSERT_EQ(WaitForLine(log, {"playing"}), "playing") << FileBytes(log);
        // The most it holds over the first seconds of the sound (a slow
        // build takes a while to set the stream up).
        double held = 0;
        for (int look = 0; look < 30 && held <= 1.0; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            held = std::max(held, server.HeldSeconds(helper));
        }
        EXPECT_GT(held, 1.0);
        int status = 0;
        EXPECT_TRUE(WaitForExit(helper, 30, &status));
    }
}

}  // namespace
