// Helpers for the C++ tests.
#include "audio_rig.h"

#include "crafted_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace media_test {

namespace fs = std::filesystem;

// A variable that is set but empty counts as unset, so the result is never an empty path.
std::string OutputFolder() {
    const char* folder = std::getenv("PARLARO_TEST_OUTPUT");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

ScratchFolder::ScratchFolder(const std::string& name) {
    // Saved before the change of folder, since the destructor has to go back there. Nested scratch
    // folders must therefore end in reverse order.
    previous_ = fs::current_path();
    // mkdtemp replaces the six X's in place, which is why it gets the string's own writable
    // buffer. The unique name keeps tests running side by side apart.
    std::string pattern = (fs::temp_directory_path() / ("parlaro-" + name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a scratch folder";
    path_ = pattern;
    fs::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
    // Step out first: deleting the working directory would leave the process without a valid one,
    // and later relative paths would fail.
    fs::current_path(previous_);
    std::error_code ignored;
    // The overload with an error code is used so that a failed deletion does not throw out of a
    // destructor.
    fs::remove_all(path_, ignored);
}

std::vector<std::string> ScratchFolder::Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order, so sorting is what lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<float> Wave::Channel(int channel) const {
    std::vector<float> one;
    // Channels count from 0: with two channels, channel 1 takes samples 1, 3, 5 and so on.
    for (size_t at = channel; at < samples.size(); at += info.channels) one.push_back(samples[at]);
    return one;
}

Wave ReadWave(const std::string& path) {
    Wave wave;
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &wave.info);
    if (sound == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return wave;
    }
    wave.samples.resize(wave.info.frames * wave.info.channels);
    // The header's frame count only sized the buffer; the count really read replaces it, so
    // frames() and seconds() are right for a file cut short.
    wave.info.frames = sf_readf_float(sound, wave.samples.data(), wave.info.frames);
    sf_close(sound);
    return wave;
}

void WriteTone(const std::string& path, int rate, int channels, int format, double seconds,
               double frequency, double amplitude) {
    // Rounded, because a product such as 0.3 x 16000 may land just beside 4800. A failed ASSERT
    // leaves only this function; the caller runs on.
    ASSERT_TRUE(WriteToneFile(path, rate, channels, format, std::llround(seconds * rate), frequency,
                              amplitude))
        << path << ": " << sf_strerror(nullptr);
}

SpeakerCapture::SpeakerCapture(const std::string& server_address)
    : capture_(test_support::SpeakerOptions(server_address)) {
    EXPECT_TRUE(capture_.running()) << "cannot start pacat";
    // Silence, until something plays.
    EXPECT_TRUE(capture_.WaitForSamples(4800, std::chrono::seconds(2)))
        << "the speaker monitor delivers nothing";
}

pid_t StartFeedingMicrophone(const std::string& path) {
    return Start({"paplay", "--device=micfeed", path});
}

// pactl cannot end a stream; PipeWire's own tool can, and PulseAudio's
// command line, opened on a socket for the moment.
bool KillMicrophoneStream() {
    // Under set -e a failing step, such as finding no stream on the microphone, ends the script
    // with a nonzero status. On PulseAudio the command socket is made in the working directory,
    // and recv waits for the server's reply or hang-up before the module is unloaded.
    const std::string script = R"(
set -e
mic=$(pactl list short sources | awk '$2 == "mic" {print $1}')
stream=$(pactl list short source-outputs | awk -v mic="$mic" '$2 == mic {print $1}' | head -n1)
[ -n "$stream" ]
if pactl info | grep -q 'on PipeWire'; then
    # The pulse server's index is the node's serial number, not its id.
    node=$(pw-dump | python3 -c '
import json, sys
print(next(o["id"] for o in json.load(sys.stdin)
           if str(o.get("info", {}).get("props", {}).get("object.serial")) == sys.argv[1]))
' "$stream")
    exec pw-cli destroy "$node" >/dev/null
fi
module=$(pactl load-module module-cli-protocol-unix socket="$PWD/server-cli")
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(("kill-source-output %s\n" % sys.argv[2]).encode())
s.shutdown(socket.SHUT_WR)
s.recv(4096)
' "$PWD/server-cli" "$stream"
pactl unload-module "$module"
)";
    return RunProgram({"sh", "-c", script}) == 0;
}

void FeedMicrophone(const std::string& path) {
    EXPECT_EQ(RunProgram({"paplay", "--device=micfeed", path}), 0);
}

Wave Resampled(const std::string& path, int rate, const std::string& out_path) {
    EXPECT_EQ(RunProgram({"sox", path, "-c", "1", "-r", std::to_string(rate), out_path}), 0);
    return ReadWave(out_path);
}

double BestCorrelation(const std::vector<float>& haystack, const std::vector<float>& needle,
                       long* best_shift) {
    *best_shift = 0;
    // Also keeps the unsigned subtraction below from wrapping round.
    if (needle.empty() || haystack.size() < needle.size()) return 0;
    double needle_energy = 0;
    for (const float v : needle) needle_energy += double(v) * v;
    // Five samples against three give shifts 0, 1 and 2.
    const long shifts = static_cast<long>(haystack.size() - needle.size()) + 1;
    auto at_shift = [&](long shift) {
        double product = 0, energy = 0;
        for (size_t i = 0; i < needle.size(); ++i) {
            const double h = haystack[shift + i];
            product += h * needle[i];
            energy += h * h;
        }
        // Dividing by both energies makes loudness irrelevant: a copy at half volume has product
        // 0.5E and energy 0.25E, which still gives 1. A silent stretch counts as 0 instead of
        // dividing by zero.
        return energy > 0 ? product / std::sqrt(energy * needle_energy) : 0.0;
    };
    // A coarse pass every other shift, then the neighbours of the best one.
    double best = -2;
    // Halves the work. A match at shift 7 still shows at 6 or 8 as long as the signal has little
    // near the top of its band. The start value of -2 lies below any correlation, so shift 0 is
    // always taken first.
    for (long shift = 0; shift < shifts; shift += 2) {
        const double value = at_shift(shift);
        if (value > best) best = value, *best_shift = shift;
    }
    // Copied, because best_shift may change in the loop while its bounds must stay put.
    const long coarse = *best_shift;
    for (long shift = std::max(0L, coarse - 2); shift <= std::min(shifts - 1, coarse + 2);
         ++shift) {
        const double value = at_shift(shift);
        if (value > best) best = value, *best_shift = shift;
    }
    return best;
}

std::vector<float> WriteRoomNoise(const std::string& path, int rate, double seconds) {
    EXPECT_EQ(
        RunProgram({"sox", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", path, "synth",
                    std::to_string(seconds), "whitenoise", "vol", "0.3", "lowpass", "6000"}),
        0);
    // Read back from the file, so the caller compares with the 16-bit samples that are really
    // played.
    return ReadWave(path).samples;
}

// Chains two matches: the recording's start within the feed, plus the feed's start within the
// watch, is the index of that sample in the watch. With at = 4800 and fed = 24000 it is sample
// 28800, 0.6 s in at 48000 Hz. The indexes add up only if all three share the watch's rate.
double SecondsHeardBefore(const std::vector<float>& recorded, const std::vector<float>& feed,
                          const test_support::SoundCapture& watch,
                          std::chrono::steady_clock::time_point command) {
    const double not_found = std::nan("");
    const size_t tenth = static_cast<size_t>(watch.rate() / 10);
    if (recorded.size() < tenth || feed.size() < tenth) {
        ADD_FAILURE() << "too little recorded to find in the feed";
        return not_found;
    }
    // Where the recording begins in the feed. Noise elsewhere correlates
    // near zero; PipeWire's resampling leaves less than PulseAudio's of the
    // right place (0.88 against 0.97).
    long at = 0;
    const double found = BestCorrelation(feed, {recorded.begin(), recorded.begin() + tenth}, &at);
    // And where the feed begins in what the watch heard.
    long fed = 0;
    const double heard =
        BestCorrelation(watch.Samples(), {feed.begin(), feed.begin() + tenth}, &fed);
    if (found < 0.7 || heard < 0.7) {
        ADD_FAILURE() << "the recording (" << found << ") or the feed (" << heard
                      << ") was not found";
        return not_found;
    }
    const auto moment = watch.ReadAt(static_cast<size_t>(fed + at));
    // A default time point stands for "no time known" and must not enter the subtraction.
    if (moment == std::chrono::steady_clock::time_point{}) {
        ADD_FAILURE() << "the watch has no time for the recording's first sample";
        return not_found;
    }
    // Heard at 9.8 s with the command at 10.0 s gives 0.2.
    return std::chrono::duration<double>(command - moment).count();
}

std::string FileBytes(const std::string& path) {
    // A missing file yields an empty string, just as an empty one does, so a caller can poll for
    // output that is yet to come.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool FileExists(const std::string& path) {
    return fs::exists(path);
}

long CountFromEnvironment(const char* name, long fallback) {
    const char* value = std::getenv(name);
    // atol gives 0 for text that is no number, so that falls back just like zero or a negative
    // value.
    return value != nullptr && std::atol(value) > 0 ? std::atol(value) : fallback;
}

void Touch(const std::string& path) {
    // Mode "w" also empties a file that already exists.
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file != nullptr) std::fclose(file);
}

}  // namespace media_test
