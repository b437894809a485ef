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
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace media_test;
using Clock = std::chrono::steady_clock;

constexpr int kRate = SpeakerCapture::kRate;
// Both chimes are shorter than one loudness block (0.4 s): the message is
// then played at its own level, louder than the chimes, so that its end can
// be found.
constexpr double kChimeSeconds = 0.3;
constexpr double kMessageSeconds = 0.6;
constexpr float kMessageLoud = 0.45f;
constexpr double kAllowedSeconds = 0.020;

// The "speaker" monitor of a server, read as it arrives: every sample with
// the moment it reached us.
class TimedCapture {
public:
    explicit TimedCapture(const std::string& server_address) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        std::vector<std::string> args = SpeakerMonitorCommand(server_address, 5);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        EXPECT_EQ(posix_spawnp(&pid_, "env", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { Read(); });
        // The null sink's monitor delivers in 2 s blocks until the sink is
        // restarted while a short-latency capture runs (as the test desktop
        // does).
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const char* suspended : {"1", "0"}) {
            std::vector<std::string> pactl = {"env"};
            if (!server_address.empty()) pactl.push_back("PULSE_SERVER=" + server_address);
            for (const char* arg : {"pactl", "suspend-sink", "speaker"}) pactl.push_back(arg);
            pactl.push_back(suspended);
            RunProgram(pactl);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~TimedCapture() { Stop(); }

    void Stop() {
        if (pid_ > 0) Finish(pid_, SIGTERM);
        pid_ = -1;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // When the last sample louder than `threshold` was heard (its arrival
    // less the samples that came after it in the same read); false if none.
    bool LastLoud(float threshold, Clock::time_point* heard) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = samples_.size(); i-- > 0;) {
            if (std::fabs(samples_[i]) <= threshold) continue;
            for (const auto& read : reads_) {
                if (read.samples_so_far > i) {
                    *heard = read.at - std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(
                                               double(read.samples_so_far - 1 - i) / kRate));
                    return true;
                }
            }
        }
        return false;
    }

private:
    struct ReadAt {
        size_t samples_so_far;
        Clock::time_point at;
    };
    void Read() {
        float block[240];
        for (;;) {
            const ssize_t got = read(fd_, block, sizeof block);
            if (got <= 0) return;
            const auto now = Clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.insert(samples_.end(), block, block + got / sizeof(float));
            reads_.push_back({samples_.size(), now});
        }
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<ReadAt> reads_;
};

// Plays one announcement through the helper talking to `near_address`;
// returns how long after the message's last sample was heard at
// `far_address`'s speaker the call returned (negative: before).
double ReturnAfterHeard(const std::string& near_address, const std::string& far_address) {
    WriteTone("chime1.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChimeSeconds, 660, 0.3);
    WriteTone("message.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kMessageSeconds, 440, 0.7);
    WriteTone("chime2.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChimeSeconds, 880, 0.3);
    TimedCapture capture(far_address);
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
    if (returned.rfind("returned", 0) != 0 || !capture.LastLoud(kMessageLoud, &heard)) {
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
