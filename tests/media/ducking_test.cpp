// Other playback makes way during an announcement: a tone that paplay plays
// on the test desktop's speaker, heard through the speaker's monitor before,
// while and after it is lowered. It must be at least 20 dB lower, back at its
// level within a second of Restore, and within 2 s of the program being
// killed; a stream that starts while lowered is lowered too, the program's
// own playback is not, and an operator's own change while lowered is kept.
#include "audio_rig.h"
#include "fault_rig.h"

#include "pulse/ducking_helper.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace media_test;
using Clock = std::chrono::steady_clock;

constexpr int kRate = SpeakerCapture::kRate;
constexpr double kMusicHz = 440;
// Another stream's tone, far enough from the music's that one starting or
// stopping does not leak into the other's level.
constexpr double kOtherHz = 1760;
constexpr size_t kWindow = kRate / 20;        // levels are taken over 50 ms
constexpr size_t kStep = kRate / 100;         // and looked for every 10 ms
constexpr size_t kShortWindow = kRate / 100;  // where a tone starts, within 10 ms
constexpr double kLoweredAtLeastDb = 20;
constexpr double kLoweredByDb = 26;  // what parlaro-duck chooses
constexpr double kSameLevelDb = 1;
// From a change to where the capture hears it: the speaker's latency and
// the capture's (PipeWire's graph runs in steps of about 20 ms).
constexpr double kSettleSeconds = 0.1;
// A stream that starts while lowered plays for a moment before the helper
// hears of it and lowers it: one round trip to the server and back.
constexpr double kNewStreamMomentSeconds = 0.1;

size_t Samples(double seconds) {
    return static_cast<size_t>(seconds * kRate);
}

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The level (RMS, dB of full scale) of the tone at `frequency` in
// [begin, end), from its component in the spectrum. A Hann window keeps a
// tone at another frequency that starts or stops inside the range out of it.
double ToneDb(const std::vector<float>& heard, size_t begin, size_t end, double frequency) {
    end = std::min(end, heard.size());
    if (begin >= end) return -200;
    std::complex<double> sum;
    double weights = 0;
    for (size_t i = begin; i < end; ++i) {
        const double weight = 0.5 - 0.5 * std::cos(2 * M_PI * (i - begin + 0.5) / (end - begin));
        sum += weight * heard[i] * std::polar(1.0, -2 * M_PI * frequency * i / kRate);
        weights += weight;
    }
    const double amplitude = 2 * std::abs(sum) / weights;
    return 20 * std::log10(std::max(amplitude / std::sqrt(2.0), 1e-10));
}

// The loudest 50 ms of the tone in [begin, end): a lowering must hold
// throughout, not on average.
double LoudestDb(const std::vector<float>& heard, size_t begin, size_t end, double frequency) {
    double loudest = -200;
    for (size_t at = begin; at + kWindow <= end && at + kWindow <= heard.size(); at += kStep) {
        loudest = std::max(loudest, ToneDb(heard, at, at + kWindow, frequency));
    }
    return loudest;
}

// The tone's usual level in [begin, end): the median of its 50 ms levels,
// which a moment's dropout on a busy machine does not move.
double SteadyDb(const std::vector<float>& heard, size_t begin, size_t end, double frequency) {
    std::vector<double> levels;
    for (size_t at = begin; at + kWindow <= end && at + kWindow <= heard.size(); at += kStep) {
        levels.push_back(ToneDb(heard, at, at + kWindow, frequency));
    }
    if (levels.empty()) return -200;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

// Where the first `window` after `from` in which the tone is louder than
// `level` ends (heard.size() when there is none).
size_t FirstLouder(const std::vector<float>& heard, size_t from, double frequency, double level,
                   size_t window = kWindow) {
    for (size_t at = from; at + window <= heard.size(); at += window / 4) {
        if (ToneDb(heard, at, at + window, frequency) > level) return at + window;
    }
    return heard.size();
}

// About where a tone starts to be heard after `from` (10 ms late at most).
size_t Onset(const std::vector<float>& heard, size_t from, double frequency, double level) {
    return FirstLouder(heard, from, frequency, level, kShortWindow);
}

// Seconds from `from` until the tone is back within 1 dB of `level`.
double SecondsUntilBack(const std::vector<float>& heard, size_t from, double frequency,
                        double level) {
    const size_t back = FirstLouder(heard, from, frequency, level - kSameLevelDb);
    return back < heard.size() ? static_cast<double>(back - from) / kRate : INFINITY;
}

// A tone file played by paplay on the default output, under an application
// name of its own (the server keeps volumes per application).
class PlayingTone {
public:
    PlayingTone(const std::string& path, const std::string& application)
        : pid_(Start({"paplay", "--client-name=" + application, path})) {
        EXPECT_GT(pid_, 0) << "cannot start paplay";
    }
    ~PlayingTone() { Finish(pid_, SIGTERM); }

private:
    pid_t pid_;
};

// An application name no earlier test used: the server remembers a volume
// for each name, which an earlier test may have changed.
std::string Application(const std::string& name) {
    return name + "-" + std::to_string(getpid());
}

std::string WriteToneFile(const std::string& name, double frequency) {
    WriteTone(name, kRate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 30, frequency, 0.5);
    return name;
}

// The index of the only stream playing on the server, or -1.
int OnlyStream() {
    const std::string listing = "sink-inputs.txt";
    if (RunProgram({"pactl", "list", "short", "sink-inputs"}, listing) != 0) return -1;
    std::istringstream lines(FileBytes(listing));
    std::string line;
    int index = -1, count = 0;
    while (std::getline(lines, line)) index = std::atoi(line.c_str()), ++count;
    return count == 1 ? index : -1;
}

// Whether a client of the server has `name` as its name.
bool HasClient(const std::string& name) {
    const std::string listing = "clients.txt";
    RunProgram({"pactl", "list", "clients"}, listing);
    return FileBytes(listing).find("application.name = \"" + name + "\"") != std::string::npos;
}

// PULSE_SERVER for the helpers started while it lives.
class ServerInEnvironment {
public:
    explicit ServerInEnvironment(const std::string& address) {
        const char* previous = std::getenv("PULSE_SERVER");
        had_ = previous != nullptr;
        if (had_) previous_ = previous;
        setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~ServerInEnvironment() {
        if (had_) {
            setenv("PULSE_SERVER", previous_.c_str(), 1);
        } else {
            unsetenv("PULSE_SERVER");
        }
    }

private:
    bool had_ = false;
    std::string previous_;
};

class Ducking : public testing::Test {
protected:
    void SetUp() override { media::SetDuckingHelperPath(MEDIA_DUCK_HELPER); }
    ScratchFolder folder_{"ducking"};
};

TEST_F(Ducking, OtherPlaybackIsLoweredAndBackWithinASecondOfRestore) {
    const std::string music = WriteToneFile("music.wav", kMusicHz);
    SpeakerCapture capture;
    PlayingTone playing(music, Application("music"));
    Sleep(0.7);

    media::DuckingHelper ducking;
    const size_t lower_at = capture.SamplesSoFar();
    const auto asked = Clock::now();
    ASSERT_TRUE(ducking.Lower().ok());
    const double first_lower = std::chrono::duration<double>(Clock::now() - asked).count();
    const size_t lowered_at = capture.SamplesSoFar();
    Sleep(0.5);
    // Again while lowered: nothing is lowered twice.
    const auto asked_again = Clock::now();
    ASSERT_TRUE(ducking.Lower().ok());
    const double next_lower = std::chrono::duration<double>(Clock::now() - asked_again).count();
    Sleep(0.5);
    const size_t restore_at = capture.SamplesSoFar();
    ducking.Restore();
    Sleep(1.5);
    const std::vector<float> heard = capture.Stop();

    const double before = SteadyDb(heard, lower_at - Samples(0.5), lower_at, kMusicHz);
    const double under =
        LoudestDb(heard, lowered_at + Samples(kSettleSeconds), restore_at, kMusicHz);
    const double after =
        SteadyDb(heard, restore_at + Samples(1.0), restore_at + Samples(1.5), kMusicHz);
    const double back = SecondsUntilBack(heard, restore_at, kMusicHz, before);
    std::printf(
        "music: before %.1f dB, lowered %.1f dB (loudest 50 ms), after %.1f dB; "
        "back %.0f ms after Restore; Lower took %.0f ms (starting), %.0f ms (running)\n",
        before, under, after, back * 1000, first_lower * 1000, next_lower * 1000);
    EXPECT_LE(under, before - kLoweredAtLeastDb);
    EXPECT_GE(under, before - kLoweredByDb - kSameLevelDb);
    EXPECT_NEAR(after, before, kSameLevelDb);
    EXPECT_LT(back, 1.0);
}

// The next track of the same player starts with the volume the server
// stored for that player, which is the lowered one: it must come back all
// the same.
struct NewStreamCase {
    const char* name;
    const char* application;
};

class NewStreamWhileLowered : public Ducking, public testing::WithParamInterface<NewStreamCase> {};

TEST_P(NewStreamWhileLowered, IsLoweredTooAndComesBack) {
    const std::string music = WriteToneFile("music.wav", kMusicHz);
    const std::string other = WriteToneFile("other.wav", kOtherHz);
    SpeakerCapture capture;
    PlayingTone playing(music, Application("music"));
    Sleep(0.7);

    media::DuckingHelper ducking;
    const size_t lower_at = capture.SamplesSoFar();
    ASSERT_TRUE(ducking.Lower().ok());
    const size_t new_stream_at = capture.SamplesSoFar();
    std::vector<float> heard;
    size_t restore_at = 0;
    {
        PlayingTone starting(other, Application(GetParam().application));
        Sleep(1.0);
        restore_at = capture.SamplesSoFar();
        ducking.Restore();
        Sleep(1.5);
        heard = capture.Stop();
    }

    const double before = SteadyDb(heard, lower_at - Samples(0.5), lower_at, kMusicHz);
    // (Not before the music's own drop has passed: a step in its level is
    // heard at every frequency for a moment.)
    const size_t new_heard =
        Onset(heard, new_stream_at + Samples(kSettleSeconds), kOtherHz, before - 30);
    ASSERT_LT(new_heard, restore_at) << "the new stream was not heard while lowered";
    const size_t new_lowered = new_heard + Samples(kNewStreamMomentSeconds);
    const double new_moment = LoudestDb(heard, new_heard, new_lowered, kOtherHz);
    const double new_under = LoudestDb(heard, new_lowered, restore_at, kOtherHz);
    const double music_under =
        LoudestDb(heard, new_stream_at + Samples(kSettleSeconds), restore_at, kMusicHz);
    const size_t settled = restore_at + Samples(1.0);
    const double new_after = SteadyDb(heard, settled, settled + Samples(0.5), kOtherHz);
    const double music_after = SteadyDb(heard, settled, settled + Samples(0.5), kMusicHz);
    std::printf(
        "%s: music before %.1f dB; lowered (loudest 50 ms): music %.1f dB, new stream "
        "%.1f dB (%.1f dB in its first moment); after: music %.1f dB, new stream "
        "%.1f dB\n",
        GetParam().name, before, music_under, new_under, new_moment, music_after, new_after);
    EXPECT_LE(new_under, before - kLoweredAtLeastDb);
    EXPECT_LE(music_under, before - kLoweredAtLeastDb);
    EXPECT_NEAR(new_after, before, kSameLevelDb);  // the same tone level as the music's
    EXPECT_NEAR(music_after, before, kSameLevelDb);
}

INSTANTIATE_TEST_SUITE_P(Ducking, NewStreamWhileLowered,
                         testing::Values(NewStreamCase{"AnotherProgram", "jingles"},
                                         NewStreamCase{"TheSameProgram", "music"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program lowers the music and then plays its own sound, which stays
// at its level; killed, it leaves the music lowered no longer than 2 s.
TEST_F(Ducking, KilledProgramLeavesNothingLoweredAndItsOwnPlaybackWasNot) {
    const std::string music = WriteToneFile("music.wav", kMusicHz);
    SpeakerCapture capture;
    PlayingTone playing(music, Application("music"));
    Sleep(0.7);

    const size_t start_at = capture.SamplesSoFar();
    const pid_t holder = Start({MEDIA_DUCK_HOLDER, MEDIA_DUCK_HELPER}, "holder.out");
    ASSERT_GT(holder, 0);
    const std::string said = WaitForLine("holder.out", {"lowered", "not lowered"});
    Sleep(1.0);
    const size_t kill_at = capture.SamplesSoFar();
    Finish(holder, SIGKILL);
    Sleep(2.5);
    const std::vector<float> heard = capture.Stop();
    ASSERT_EQ(said, "lowered");

    const double before = SteadyDb(heard, start_at - Samples(0.5), start_at, kMusicHz);
    // From the moment its own sound is heard, the music must be lowered.
    const size_t own_heard = Onset(heard, start_at, kOtherHz, before - 20);
    ASSERT_LT(own_heard, kill_at) << "the program's own tone was not heard";
    const double under = LoudestDb(heard, own_heard, kill_at, kMusicHz);
    const double own = SteadyDb(heard, kill_at - Samples(0.5), kill_at, kOtherHz);
    const double after = SteadyDb(heard, kill_at + Samples(2.0), kill_at + Samples(2.5), kMusicHz);
    const double back = SecondsUntilBack(heard, kill_at, kMusicHz, before);
    std::printf(
        "killed: music before %.1f dB, lowered %.1f dB (loudest 50 ms), the program's "
        "own %.1f dB, after %.1f dB; back %.0f ms after kill -9\n",
        before, under, own, after, back * 1000);
    EXPECT_LE(under, before - kLoweredAtLeastDb);
    EXPECT_NEAR(own, before, kSameLevelDb);
    EXPECT_NEAR(after, before, kSameLevelDb);
    EXPECT_LT(back, 2.0);
    EXPECT_FALSE(HasClient("parlaro-duck")) << "the helper outlived the program";
}

// Where the program finds parlaro-duck: a copy of the holder stands in for
// the program, in a tree laid out as the build or the installation.
struct HelperPlaceCase {
    const char* name;
    const char* helper_place;  // below the tree; "" for none
    const char* expected;
};

class HelperPlace : public Ducking, public testing::WithParamInterface<HelperPlaceCase> {};

TEST_P(HelperPlace, FindsTheHelperOnlyWhereTheProgramLooks) {
    const std::string tree = folder_.path() + "/tree";
    const std::string program = tree + "/bin/program";
    ASSERT_EQ(RunProgram({"mkdir", "-p", tree + "/bin", tree + "/libexec/parlaro"}), 0);
    ASSERT_EQ(RunProgram({"cp", MEDIA_DUCK_HOLDER, program}), 0);
    if (*GetParam().helper_place != '\0') {
        ASSERT_EQ(RunProgram({"cp", MEDIA_DUCK_HELPER, tree + "/" + GetParam().helper_place}), 0);
    }
    const pid_t holder = Start({program}, "holder.out");
    ASSERT_GT(holder, 0);
    const std::string said = WaitForLine("holder.out", {"lowered", "not lowered"});
    Finish(holder, SIGKILL);
    EXPECT_EQ(said, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Ducking, HelperPlace,
                         testing::Values(HelperPlaceCase{"BesideTheProgram", "bin/parlaro-duck",
                                                         "lowered"},
                                         HelperPlaceCase{"InTheLibexecFolder",
                                                         "libexec/parlaro/parlaro-duck", "lowered"},
                                         HelperPlaceCase{"Nowhere", "", "not lowered"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Ducking, AnOperatorsOwnVolumeChangeWhileLoweredIsKept) {
    const std::string music = WriteToneFile("music.wav", kMusicHz);
    SpeakerCapture capture;
    PlayingTone playing(music, Application("music"));
    Sleep(0.7);
    const int stream = OnlyStream();
    ASSERT_GE(stream, 0);

    media::DuckingHelper ducking;
    const size_t lower_at = capture.SamplesSoFar();
    ASSERT_TRUE(ducking.Lower().ok());
    Sleep(0.3);
    ASSERT_EQ(RunProgram({"pactl", "set-sink-input-volume", std::to_string(stream), "50%"}), 0);
    Sleep(0.3);
    const size_t restore_at = capture.SamplesSoFar();
    ducking.Restore();
    Sleep(1.5);
    const std::vector<float> heard = capture.Stop();

    const double before = SteadyDb(heard, lower_at - Samples(0.5), lower_at, kMusicHz);
    const double after =
        SteadyDb(heard, restore_at + Samples(1.0), restore_at + Samples(1.5), kMusicHz);
    // 50 % on the servers' cubic scale.
    const double operators_choice = before + 60 * std::log10(0.5);
    std::printf("operator: music before %.1f dB, after %.1f dB (50 %% is %.1f dB)\n", before, after,
                operators_choice);
    EXPECT_NEAR(after, operators_choice, kSameLevelDb);
}

TEST_F(Ducking, WithoutASoundServerLowerSaysNoWithinItsBound) {
    ServerInEnvironment nowhere("unix:/nonexistent/parlaro-no-sound-server");
    media::DuckingHelper ducking;
    const auto asked = Clock::now();
    EXPECT_FALSE(ducking.Lower().ok());
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(600));
    ducking.Restore();  // nothing to put back, and no harm
}

TEST_F(Ducking, LowersAgainAfterTheSoundServerRestarts) {
    PrivateSoundServer server(kDesktopDevices);
    ASSERT_TRUE(server.running());
    ServerInEnvironment private_server(server.address());
    media::DuckingHelper ducking;
    ASSERT_TRUE(ducking.Lower().ok());
    ducking.Restore();

    server.KillHard();
    const auto asked = Clock::now();
    EXPECT_FALSE(ducking.Lower().ok());
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(600));

    server.Restart();
    EXPECT_TRUE(ducking.Lower().ok());
}

}  // namespace
