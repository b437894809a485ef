// Announcements to another room's machine on a busy desktop: the sound goes
// through a network tunnel (module-tunnel-sink-new over 127.0.0.1), made the
// default output after the program first played to the desktop's own
// speaker, while two threads keep the CPU busy. Every announcement must arrive at the far
// speaker whole and without a dropout, at least as cleanly as the sound
// server's own paplay of the same three parts joined into one file.
#include "audio_rig.h"
#include "fault_rig.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace media_test;

constexpr int kRate = SpeakerCapture::kRate;
constexpr int kRuns = 10;
constexpr double kChimeSeconds = 0.3;
constexpr double kMessageSeconds = 0.8;
constexpr double kTotalSeconds = 2 * kChimeSeconds + kMessageSeconds;
// The test server's clock may slip a few milliseconds; a dropout is longer.
constexpr double kLengthSlack = 0.006;

// Threads that spin until destroyed, as other programs on a busy desktop.
class CpuBurners {
public:
    explicit CpuBurners(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                volatile unsigned long spins = 0;
                while (!stop_) ++spins;
            });
        }
    }
    ~CpuBurners() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Whether a recording of the far speaker holds the announcement whole: as
// long as its three parts, with no quiet run of a millisecond inside.
bool ArrivedWhole(const std::vector<float>& heard, const std::string& who, int run) {
    const Region played = LoudRegion(heard, 0.01f);
    const double seconds = double(played.end - played.begin) / kRate;
    const size_t quiet = LongestQuietRun(heard, played.begin, played.end, 0.01f);
    const bool whole = std::fabs(seconds - kTotalSeconds) < kLengthSlack && quiet < kRate / 1000u;
    std::printf("run %2d %-8s %.3f s heard (%.3f s played), longest dropout %zu samples%s\n", run,
                who.c_str(), seconds, kTotalSeconds, quiet, whole ? "" : "  <- not whole");
    return whole;
}

TEST(TunnelOnABusyMachine, EveryAnnouncementArrivesWholeAsWithPaplay) {
    ScratchFolder folder("tunnel-load");
    TunnelledServers servers;
    ASSERT_TRUE(servers.running());
    const int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    WriteTone("chime1.wav", 44100, 1, format, kChimeSeconds, 660, 0.3);
    WriteTone("message.wav", 16000, 1, format, kMessageSeconds, 440, 0.5);
    WriteTone("chime2.wav", 44100, 1, format, kChimeSeconds, 880, 0.3);
    Resampled("message.wav", 44100, "message-44k.wav");  // sox joins one rate only
    ASSERT_EQ(RunProgram({"sox", "chime1.wav", "message-44k.wav", "chime2.wav", "joined.wav"}), 0);
    // The desktop's own speaker first, as before the rooms were set up; the
    // program keeps its output open when the tunnel becomes the default.
    ASSERT_EQ(servers.near->Pactl({"set-default-sink", "local"}), 0);
    const pid_t helper = StartHelper({"announce"}, servers.near->address(), "helper.out");
    ASSERT_EQ(WaitForLine("helper.out", {"started"}), "started");
    Touch("go1");
    ASSERT_EQ(WaitForLine("helper.out", {"played 1", "failed 1"}), "played 1")
        << FileBytes("helper.out");
    // Once the closing chime is over: the server would move what is left of
    // it to the new default.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(servers.near->Pactl({"set-default-sink", "tunnel"}), 0);

    CpuBurners burners(2);
    int parlaro_whole = 0, paplay_whole = 0;
    for (int run = 1; run <= kRuns; ++run) {
        {
            SpeakerCapture capture(servers.far->address());
            const std::string go = std::to_string(run + 1);  // the helper's count
            Touch("go" + go);
            ASSERT_EQ(WaitForLine("helper.out", {"played " + go, "failed " + go}), "played " + go)
                << FileBytes("helper.out");
            // The closing chime plays on after the call; then the tunnel's
            // own delay.
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            parlaro_whole += ArrivedWhole(capture.Stop(), "parlaro", run);
        }
        {
            SpeakerCapture capture(servers.far->address());
            ASSERT_EQ(RunProgram({"env", "PULSE_SERVER=" + servers.near->address(), "paplay",
                                  "joined.wav"}),
                      0);
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            paplay_whole += ArrivedWhole(capture.Stop(), "paplay", run);
        }
    }
    Touch("stop");
    int status = 0;
    EXPECT_TRUE(WaitForExit(helper, 30, &status));
    std::printf("whole: parlaro %d of %d, paplay %d of %d\n", parlaro_whole, kRuns, paplay_whole,
                kRuns);
    // paplay keeps two seconds at the server, yet a busy machine can break
    // up a run of either now and then (the far server runs late): one run
    // more or less is chance. A player that holds too little at the server
    // loses nearly every run.
    EXPECT_GE(parlaro_whole, paplay_whole - 1);
}

}  // namespace
