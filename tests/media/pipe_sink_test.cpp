// A desktop whose default output feeds a pipe that another program reads by
// its own clock (a pipe sink, as read by Snapcast's server for the rooms):
// the server must hold a deep buffer of the player's sound, as for a network
// sink, or the reader finds the pipe empty now and then and plays silence.
// The desktop's own speaker keeps the small buffer, so that sound starts at
// once.
#include "audio_rig.h"
#include "fault_rig.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <string>

namespace {

using namespace media_test;

struct OutputCase {
    const char* sink;
    bool deep;
};

TEST(OutputBuffer, DeepForASinkThatFeedsAPipeSmallForASpeaker) {
    ScratchFolder folder("pipe-sink");
    // Paced by the system clock, as by a reader, so that the test needs none.
    PrivateSoundServer server(std::string(kDesktopDevices) +
                              "load-module module-pipe-sink sink_name=pipe file=" + folder.path() +
                              "/fifo use_system_clock_for_timing=yes\n");
    ASSERT_TRUE(server.running());
    const int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    WriteTone("chime1.wav", 44100, 1, format, 0.2, 660, 0.3);
    WriteTone("message.wav", 16000, 1, format, 0.3, 440, 0.5);
    WriteTone("chime2.wav", 44100, 1, format, 0.2, 880, 0.3);
    for (const OutputCase& output : {OutputCase{"pipe", true}, OutputCase{"speaker", false}}) {
        SCOPED_TRACE(output.sink);
        ASSERT_EQ(server.Pactl({"set-default-sink", output.sink}), 0);
        const std::string log = std::string(output.sink) + ".out";
        const pid_t helper = StartHelper({"announce"}, server.address(), log);
        ASSERT_EQ(WaitForLine(log, {"started"}), "started");
        Touch("go1");
        ASSERT_EQ(WaitForLine(log, {"played 1", "failed 1"}), "played 1") << FileBytes(log);
        const double buffered = server.BufferedSeconds(helper);
        Touch("stop");
        int status = 0;
        EXPECT_TRUE(WaitForExit(helper, 30, &status));
        std::remove("go1");
        std::remove("stop");
        if (output.deep) {
            EXPECT_GT(buffered, 0.1);
        } else {
            EXPECT_GE(buffered, 0.0);
            EXPECT_LT(buffered, 0.1);
        }
    }
}

}  // namespace
