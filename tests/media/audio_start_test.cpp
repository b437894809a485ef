// Starting sound never holds the program back, and no failure to start is
// kept for life: a sound server that takes connections and never answers
// is told within seconds; a server that comes up after the program, or is
// killed and started again between two announcements, is used as soon as
// it is there; a program that ends while an announcement plays ends
// cleanly. The player runs in a helper process (its connection to the
// sound server is one per process) against a private server, heard at that
// server's speaker.
#include "audio_rig.h"
#include "fault_rig.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace media_test;

constexpr int kHangSeconds = 30;
constexpr char kSpeakerAndMicrophone[] =
    "load-module module-null-sink sink_name=speaker\n"
    "load-module module-sine-source source_name=mic rate=16000 frequency=440\n"
    "set-default-sink speaker\n"
    "set-default-source mic\n";
constexpr double kChimeSeconds = 0.3;
constexpr double kMessageSeconds = 0.5;

void WriteAnnouncementParts() {
    WriteTone("chime1.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChimeSeconds, 660, 0.3);
    WriteTone("message.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kMessageSeconds, 440, 0.6);
    WriteTone("chime2.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChimeSeconds, 880, 0.3);
}

// The helper started with `announce`, asked for one announcement after
// another.
class Announcer {
public:
    explicit Announcer(const std::string& server_address) {
        pid_ = StartHelper({"announce"}, server_address, "helper.out");
        EXPECT_GT(pid_, 0);
        // Sound starts in the background: the helper goes on at once.
        EXPECT_EQ(WaitForLine("helper.out", {"started"}), "started") << FileBytes("helper.out");
    }
    ~Announcer() {
        if (pid_ > 0) End();
    }
    // Tells the helper to end; returns its exit status, -1 when it hung.
    int End() {
        Touch("stop");
        int status = -1;
        const bool ended = WaitForExit(pid_, kHangSeconds, &status);
        EXPECT_TRUE(ended) << "the helper hung: " << FileBytes("helper.out");
        pid_ = -1;
        return ended ? status : -1;
    }
    // Asks for announcement `round`; returns the helper's line about it.
    std::string Announce(int round) {
        const std::string number = std::to_string(round);
        Touch("go" + number);
        return WaitForLine("helper.out", {"played " + number, "failed " + number});
    }

private:
    pid_t pid_ = -1;
};

// Whether a whole announcement was heard: chime, message and chime back to
// back. The closing chime is still playing when the helper says "played".
testing::AssertionResult HeardAnnouncement(SpeakerCapture* capture) {
    std::this_thread::sleep_for(std::chrono::duration<double>(kChimeSeconds + 0.2));
    const std::vector<float> heard = capture->Stop();
    const Region all = LoudRegion(heard, 0.05f);
    const double seconds = static_cast<double>(all.end - all.begin) / SpeakerCapture::kRate;
    const double expected = 2 * kChimeSeconds + kMessageSeconds;
    // Nothing may be missing. A fresh private server on a busy machine may
    // let its sink run dry for a moment, which only delays the rest
    // (player_test.cpp checks the parts follow without a gap).
    if (seconds > expected - 0.01 && seconds < expected + 0.2) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "heard " << seconds << " s of sound, not " << expected;
}

TEST(AudioStart, ServerThatNeverAnswersIsToldWithinSeconds) {
    ScratchFolder folder("silent-server");
    WriteAnnouncementParts();
    // A socket that takes connections (the kernel queues them) and never
    // says a word.
    const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder.path() + "/silent";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 16), 0);
    {
        Announcer announcer("unix:" + path);
        for (const int round : {1, 2}) {  // tried again, told again
            const std::string line = announcer.Announce(round);
            EXPECT_EQ(line.rfind("failed", 0), 0u) << FileBytes("helper.out");
            EXPECT_NE(line.find("does not answer"), std::string::npos) << line;
        }
    }
    close(silent);
}

TEST(AudioStart, ServerStartedAfterTheProgramIsUsed) {
    ScratchFolder folder("late-server");
    WriteAnnouncementParts();
    PrivateSoundServer server(kSpeakerAndMicrophone);
    ASSERT_TRUE(server.running());
    server.KillHard();  // its address stays, with nobody behind it
    Announcer announcer(server.address());
    const std::string before = announcer.Announce(1);
    EXPECT_EQ(before.rfind("failed 1", 0), 0u) << FileBytes("helper.out");
    server.Restart();
    ASSERT_TRUE(server.running());
    SpeakerCapture capture(server.address());
    EXPECT_EQ(announcer.Announce(2), "played 2") << FileBytes("helper.out");
    EXPECT_TRUE(HeardAnnouncement(&capture));
}

TEST(AudioStart, ServerRestartedBetweenAnnouncementsIsUsedForBoth) {
    ScratchFolder folder("restarted-server");
    WriteAnnouncementParts();
    PrivateSoundServer server(kSpeakerAndMicrophone);
    ASSERT_TRUE(server.running());
    Announcer announcer(server.address());
    {
        SpeakerCapture capture(server.address());
        EXPECT_EQ(announcer.Announce(1), "played 1") << FileBytes("helper.out");
        EXPECT_TRUE(HeardAnnouncement(&capture));
    }
    server.KillHard();
    server.Restart();
    ASSERT_TRUE(server.running());
    SpeakerCapture capture(server.address());
    EXPECT_EQ(announcer.Announce(2), "played 2") << FileBytes("helper.out");
    EXPECT_TRUE(HeardAnnouncement(&capture));
}

// The operator may quit while a closing chime still plays: the program ends
// as any program does, with the chime cut, never by a crash on its way out.
TEST(AudioStart, ProgramThatEndsDuringTheClosingChimeEndsCleanly) {
    ScratchFolder folder("end-during-chime");
    WriteAnnouncementParts();
    // Long enough to be playing still when the helper ends.
    WriteTone("chime2.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3.0, 880, 0.3);
    PrivateSoundServer server(kSpeakerAndMicrophone);
    ASSERT_TRUE(server.running());
    Announcer announcer(server.address());
    ASSERT_EQ(announcer.Announce(1), "played 1") << FileBytes("helper.out");
    const int status = announcer.End();
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "exit status " << status << ": " << FileBytes("helper.out");
}

}  // namespace
