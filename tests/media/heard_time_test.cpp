// An announcement returns when its message has been heard at the sink, not
// before and not long after: at the test desktop's own speaker, at the
// speaker of a second private server, and at that speaker reached through a
// network tunnel (module-tunnel-sink-new over 127.0.0.1), whose latency only
// the servers know. The moment each sample was heard is taken from a
// capture of the speaker's monitor read as it arrives (which comes a few
// milliseconds late itself).
#include "audio_rig.h"
#include "fault_rig.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace media_test;
using Clock = std::chrono::steady_clock;

// Both chimes are shorter than one loudness block (0.4 s): the message is
// then played at its own level, louder than the chimes, so that its end can
// be found.
constexpr double kChimeSeconds = 0.3;
constexpr double kMessageSeconds = 0.6;
constexpr float kMessageLoud = 0.45f;
constexpr double kAllowedSeconds = 0.020;

// When the last sample louder than `threshold` was heard; false if none.
bool LastLoud(const test_support::SoundCapture& capture, float threshold,
              Clock::time_point* heard) {
    const std::vector<float> samples = capture.Samples();
    for (size_t i = samples.size(); i-- > 0;) {
        if (std::fabs(samples[i]) > threshold) {
            *heard = capture.HeardAt(i);
            return true;
        }
    }
    return false;
}

// Plays one announcement through the helper talking to `near_address`;
// returns how long after the message's last sample was heard at
// `far_address`'s speaker the call returned (negative: before).
double ReturnAfterHeard(const std::string& near_address, const std::string& far_address) {
    WriteTone("chime1.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChimeSeconds, 660, 0.3);
    WriteTone("message.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kMessageSeconds, 440, 0.7);
    WriteTone("chime2.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChimeSeconds, 880, 0.3);
    // The speaker's monitor read as it arrives, at a shorter latency than the
    // desktop keeps it at: the sink is restarted to pick that up.
    test_support::CaptureOptions options = test_support::SpeakerOptions(far_address, 5);
    options.restart_sink = "speaker";
    test_support::SoundCapture capture(options);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const pid_t helper = StartHelper({"announce"}, near_address, "helper.out");
    EXPECT_EQ(WaitForLine("helper.out", {"started"}), "started");
    Touch("go1");
    const std::string returned = WaitForLine("helper.out", {"returned 1 at ", "failed 1"});
    EXPECT_EQ(WaitForLine("helper.out", {"played 1", "failed 1"}), "played 1")
        << FileBytes("helper.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Touch("stop");
    int status = 0;
    EXPECT_TRUE(WaitForExit(helper, 30, &status));
    capture.Stop();
    Clock::time_point heard;
    if (returned.rfind("returned", 0) != 0 || !LastLoud(capture, kMessageLoud, &heard)) {
        ADD_FAILURE() << "no message heard, or no return: " << FileBytes("helper.out");
        return 1e9;
    }
    const Clock::time_point returned_at{
        std::chrono::nanoseconds(std::stoll(returned.substr(returned.rfind(' ') + 1)))};
    return std::chrono::duration<double>(returned_at - heard).count();
}

TEST(HeardTime, ReturnsAsTheMessageEndsAtTheLocalSpeaker) {
    ScratchFolder folder("heard-local");
    const double after = ReturnAfterHeard("", "");
    std::printf("returned %+.1f ms after the message's last sample was heard\n", 1000 * after);
    EXPECT_GT(after, -kAllowedSeconds);
    EXPECT_LT(after, kAllowedSeconds);
}

TEST(HeardTime, ReturnsAsTheMessageEndsAtTheFarEndOfATunnel) {
    ScratchFolder folder("heard-tunnel");
    TunnelledServers servers;
    ASSERT_TRUE(servers.running());
    PrivateSoundServer& far = *servers.far;
    PrivateSoundServer& near = *servers.near;
    const double direct = ReturnAfterHeard(far.address(), far.address());
    std::printf("straight to the far server: returned %+.1f ms after heard\n", 1000 * direct);
    EXPECT_GT(direct, -kAllowedSeconds);
    EXPECT_LT(direct, kAllowedSeconds);
    const double after = ReturnAfterHeard(near.address(), far.address());
    std::printf("returned %+.1f ms after the message's last sample was heard at the far end\n",
                1000 * after);
    // Seen from 14 ms before to 4 ms after the capture heard the end there
    // (the capture's own lag is 10 to 15 ms, see above); with a fixed two
    // buffers it ended 125 to 135 ms early.
    EXPECT_GT(after, -kAllowedSeconds);
    EXPECT_LT(after, kAllowedSeconds);
}

}  // namespace
