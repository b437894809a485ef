// Measures the media layer against the sound server's own tools. Run it
// inside the test desktop; bench/run-media-bench.sh runs every part:
//   media_bench gap            silence between chime, message and chime
//   media_bench start-loss PROGRAM
//                              audio missing at the start of a recording made
//                              with the real window, beside parecord
//   media_bench close SECONDS  CloseMicrophone time and memory (fast input)
//   media_bench cpu SECONDS    CPU time per minute of recording
//   media_bench announce       one announcement of the gap tones, played out
//   media_bench gaps WHO RAWFILE
//                              silence inserted in a capture (mono float32
//                              at 48 kHz) of the gap tones
//   media_bench first-sound SECONDS [SPEAKER_SERVER]
//                              time from the call to the first sample of
//                              chime 1 heard, and the memory taken while
//                              playing, with SECONDS-long chimes and preset
//                              beside 1-second ones; the speaker listened to
//                              is the desktop's, or that of the server at
//                              SPEAKER_SERVER (the far end of a tunnel)
//   media_bench measure SECONDS
//                              time to measure the loudness of a SECONDS-long
//                              recording, beside reading it alone (needs no
//                              desktop)
#include "crafted_files.h"
#include "microphone/microphone.h"
#include "process.h"
#include "sound_capture.h"

#include "internal/loudness.h"
#include "media/audio_system.h"
#include "media/player.h"

#include <sndfile.h>

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts a helper program; a bench without its tools cannot go on.
pid_t Start(const std::vector<std::string>& argv, const std::string& stdout_path = "") {
    const pid_t pid = process_support::Start(argv, stdout_path);
    if (pid < 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[0].c_str());
        std::exit(1);
    }
    return pid;
}

using process_support::RunProgram;
using process_support::Wait;
using test_support::SoundCapture;

// Ends a recorder as Ctrl-C would, so that it writes out what it has.
void Finish(pid_t pid) {
    process_support::Finish(pid, SIGINT);
}

void WriteSamples(const char* path, int rate, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sound = sf_open(path, SFM_WRITE, &info);
    sf_writef_float(sound, samples.data(), samples.size());
    sf_close(sound);
}

std::vector<float> ReadMono(const char* path, int* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(path, SFM_READ, &info);
    if (sound == nullptr) return {};
    std::vector<float> all(info.frames * info.channels);
    sf_readf_float(sound, all.data(), info.frames);
    sf_close(sound);
    if (rate != nullptr) *rate = info.samplerate;
    std::vector<float> mono(info.frames);
    for (sf_count_t i = 0; i < info.frames; ++i) mono[i] = all[i * info.channels];
    return mono;
}

std::vector<float> ReadRawFloat(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<float> samples(static_cast<size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), samples.size() * sizeof(float));
    return samples;
}

// Quiet samples between the first and the last loud one: silence inserted
// between parts that are themselves continuous tones.
void ReportGaps(const char* who, const std::vector<float>& samples, int rate) {
    size_t first = 0, last = 0;
    bool any = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > 0.05f) {
            if (!any) first = i;
            any = true;
            last = i;
        }
    }
    // A quiet run counts as a gap from 2 ms on: a sine's zero crossing is
    // one or two samples, and the message's 5 ms fades are quiet for about
    // 1 ms where they meet a chime; a server's dropout is a whole period of
    // it, 5 ms or more. Silence inserted also lengthens the whole.
    size_t run = 0, total = 0, longest = 0;
    for (size_t i = first; any && i <= last; ++i) {
        if (std::fabs(samples[i]) < 0.01f) {
            ++run;
        } else {
            if (run >= static_cast<size_t>(rate / 500)) total += run;
            longest = std::max(longest, run);
            run = 0;
        }
    }
    std::printf("%-34s silence inserted %7.1f ms (longest %6.1f ms), whole %7.1f ms\n", who,
                1000.0 * total / rate, 1000.0 * longest / rate, 1000.0 * (last - first) / rate);
}

void WriteGapTones() {
    const int rate = 44100;
    const int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    media_test::WriteToneFile("bench-chime1.wav", rate, 1, format, std::lround(0.6 * rate), 660,
                              0.3);
    media_test::WriteToneFile("bench-message.wav", rate, 1, format, std::lround(1.5 * rate), 440,
                              0.6);
    media_test::WriteToneFile("bench-chime2.wav", rate, 1, format, std::lround(0.6 * rate), 880,
                              0.3);
}

int Announce() {
    WriteGapTones();
    const parlaro::Result played = media::PlayAnnouncement(
        "bench-chime1.wav", "bench-message.wav", "bench-chime2.wav", media::KeepWaiting());
    if (!played.ok()) std::printf("failed: %s\n", played.error.c_str());
    Sleep(1.0);  // the closing chime
    return played.ok() ? 0 : 1;
}

int Gap() {
    WriteGapTones();
    const test_support::CaptureOptions speaker = test_support::SpeakerOptions();
    {
        SoundCapture capture(speaker);
        if (!capture.running()) return 1;
        Sleep(0.5);
        media::PlayAnnouncement("bench-chime1.wav", "bench-message.wav", "bench-chime2.wav");
        Sleep(1.0);
        ReportGaps("parlaro PlayAnnouncement", capture.Stop(), speaker.rate);
    }
    SoundCapture capture(speaker);
    if (!capture.running()) return 1;
    Sleep(0.5);
    for (const char* part : {"bench-chime1.wav", "bench-message.wav", "bench-chime2.wav"}) {
        Wait(Start({"paplay", part}));
    }
    Sleep(0.5);
    ReportGaps("paplay x3, one after another", capture.Stop(), speaker.rate);
    return 0;
}

// Noise as a microphone in a room delivers it: never digital silence.
std::vector<float> Noise(int rate, double seconds) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.15f);
    std::vector<float> samples(std::lround(seconds * rate));
    for (float& v : samples) v = std::clamp(noise(random), -0.9f, 0.9f);
    return samples;
}

// Where `needle` sits in `haystack` (best normalised correlation).
long Locate(const std::vector<float>& haystack, const std::vector<float>& needle) {
    double needle_energy = 0;
    for (const float v : needle) needle_energy += double(v) * v;
    long best_shift = -1;
    double best = -2;
    for (size_t shift = 0; shift + needle.size() <= haystack.size(); ++shift) {
        double product = 0, energy = 0;
        for (size_t i = 0; i < needle.size(); ++i) {
            product += double(haystack[shift + i]) * needle[i];
            energy += double(haystack[shift + i]) * haystack[shift + i];
        }
        const double value = energy > 0 ? product / std::sqrt(energy * needle_energy) : 0;
        if (value > best) best = value, best_shift = static_cast<long>(shift);
    }
    return best_shift;
}

// How a recording was started in a round of StartLoss.
enum class Starter {
    HumanClick,  // the real window's record button pressed 90 ms, then released
    QuickClick,  // the same pressed 10 ms
    Parecord,    // parecord started at the moment of the click
};

const char* StarterName(Starter starter) {
    switch (starter) {
        case Starter::HumanClick:
            return "click-90";
        case Starter::QuickClick:
            return "click-10";
        case Starter::Parecord:
            return "parecord";
    }
    return "";
}

// The real program, started in this folder, its window found and the
// pointer over its record-preset button (client 254,49 at 100% text).
struct ProgramWindow {
    pid_t pid = -1;
    std::string window;

    bool Start(const std::string& binary) {
        pid = process_support::Start({binary});
        if (pid < 0) return false;
        const std::string found = "bench-window-id";
        if (RunProgram({"timeout", "15", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                        "^parlaro v0\\.9$"},
                       found) != 0) {
            return false;
        }
        std::ifstream in(found);
        std::getline(in, window);
        Sleep(1.0);  // settled and centred
        return !window.empty();
    }
    void Press() {
        RunProgram({"xdotool", "mousemove", "--window", window, "254", "49", "mousedown", "1"});
    }
    void Release() { RunProgram({"xdotool", "mouseup", "1"}); }
    ~ProgramWindow() {
        if (pid > 0) Finish(pid);
    }
};

// Feeds noise into the microphone and finds where in it each recording
// begins. "Lead" is how long before the start command (the click: the
// release of the button) the first recorded sample was heard: negative
// means audio after the click was lost. When it was heard is when a second
// listener of the microphone's feed had it. The click's moment is taken
// before xdotool is started to release the button, so the click itself
// comes a little later and every lead of the window is, if anything, too
// short. The program readies its microphone at the press, so between
// rounds nothing captures it.
int StartLoss(const std::string& program) {
    const int rate = 16000;
    const std::vector<float> feed = Noise(rate, 8);
    WriteSamples("bench-noise.wav", rate, feed);
    ProgramWindow window;
    if (!window.Start(program)) {
        std::printf("the program's window did not come\n");
        return 1;
    }
    const std::vector<float> feed_start(feed.begin(), feed.begin() + rate / 10);
    const int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        for (const Starter starter :
             {Starter::HumanClick, Starter::QuickClick, Starter::Parecord}) {
            const bool ours = starter != Starter::Parecord;
            const char* recorded = ours ? "LastAnnouncement.wav" : "bench-parecord.wav";
            std::remove(recorded);
            SoundCapture watch(test_support::MicrophoneFeedOptions(rate));
            if (!watch.running()) return 1;
            watch.WaitForSamples(1, std::chrono::seconds(5));
            const pid_t feeder = Start({"paplay", "--device=micfeed", "bench-noise.wav"});
            Sleep(2.0 + 0.1 * round);
            pid_t parecord = -1;
            Clock::time_point command;
            if (ours) {
                window.Press();
                Sleep(starter == Starter::HumanClick ? 0.09 : 0.01);
                command = Clock::now();
                window.Release();
            } else {
                command = Clock::now();
                // Without a latency parecord loses its last seconds when
                // stopped, on PipeWire all of this short recording.
                parecord = Start({"parecord", "--device=mic", "--rate=16000", "--channels=1",
                                  "--format=s16le", "--file-format=wav", "--latency-msec=10",
                                  "bench-parecord.wav"});
            }
            Sleep(1.5);
            if (ours) {
                // The stop: a click past the double-click time; the preset
                // is stored half a second later.
                window.Press();
                window.Release();
                for (int wait = 0; wait < 50 && !std::filesystem::exists("0_preset.wav"); ++wait) {
                    Sleep(0.1);
                }
                std::remove("0_preset.wav");
            } else {
                Finish(parecord);
            }
            Finish(feeder);
            std::vector<float> got = ReadMono(recorded);
            if (got.size() < 8000) {
                std::printf("%s: nothing recorded\n", StarterName(starter));
                continue;
            }
            // The first 100 ms that are not silence (parecord may begin with
            // a few zero samples) located in the feed.
            size_t first = 0;
            while (first < got.size() && got[first] == 0.0f) ++first;
            const std::vector<float> needle(got.begin() + first, got.begin() + first + rate / 10);
            const long at = Locate(feed, needle) - static_cast<long>(first);
            // The feed located in what the watch heard: the recording's first
            // sample is the watch's frame `fed + at`.
            const long fed = Locate(watch.Samples(), feed_start);
            const auto heard = watch.ReadAt(fed + at);
            const double lead_ms =
                std::chrono::duration<double, std::milli>(command - heard).count();
            std::printf(
                "round %d %-8s first sample heard at %7.1f ms of the feed, start command "
                "%7.1f ms after the feed was first heard: lead %+6.1f ms\n",
                round + 1, StarterName(starter), 1000.0 * at / rate,
                std::chrono::duration<double, std::milli>(command - watch.ReadAt(fed)).count(),
                lead_ms);
        }
    }
    return 0;
}

// A figure of /proc/self/status in KiB ("VmRSS:" now, "VmHWM:" the peak).
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

long RssKiB() {
    return StatusKiB("VmRSS:");
}

long long TempFileBytes() {
    glob_t found{};
    long long bytes = -1;
    if (glob(".parlaro-*.tmp", 0, nullptr, &found) == 0) {
        struct stat info;
        if (stat(found.gl_pathv[0], &info) == 0) bytes = info.st_size;
    }
    globfree(&found);
    return bytes;
}

// A microphone that delivers as fast as it is read, made the default input
// while it lives: the sound server's pipe source, fed from /dev/urandom.
class UnpacedInput {
public:
    UnpacedInput() {
        // The server makes the pipe, and removes it with the source.
        const std::string fifo = std::filesystem::absolute("bench-input.fifo").string();
        std::remove(fifo.c_str());
        if (process_support::RunProgram(
                {"pactl", "load-module", "module-pipe-source", "source_name=unpaced",
                 "file=" + fifo, "format=s16le", "rate=16000", "channels=1"},
                "bench-module.txt") != 0 ||
            process_support::RunProgram({"pactl", "set-default-source", "unpaced"}) != 0) {
            std::fprintf(stderr, "cannot make an unpaced microphone\n");
            std::exit(1);
        }
        std::ifstream("bench-module.txt") >> module_;
        feeder_ = Start({"sh", "-c", "exec cat /dev/urandom > " + fifo});
    }
    ~UnpacedInput() {
        process_support::Finish(feeder_, SIGTERM);
        process_support::RunProgram({"pactl", "unload-module", module_});
    }

private:
    std::string module_;
    pid_t feeder_ = -1;
};

// With a microphone that delivers unpaced, records `seconds` of audio as
// fast as it comes, then times CloseMicrophone.
int Close(double seconds) {
    std::remove("LastAnnouncement.wav");
    UnpacedInput input;
    const long rss_before = RssKiB();
    const MicrophoneResult opened = OpenMicrophone();
    if (!opened.ok()) {
        std::printf("cannot record: %s\n", opened.error.c_str());
        return 1;
    }
    const long long wanted = 44 + static_cast<long long>(seconds * 32000);
    long peak = 0;
    const auto started = Clock::now();
    while (TempFileBytes() < wanted) {
        peak = std::max(peak, RssKiB());
        Sleep(0.01);
    }
    const double filled = Since(started);
    peak = std::max(peak, RssKiB());
    const auto closing = Clock::now();
    const MicrophoneResult closed = CloseMicrophone();
    const double close_ms = 1000 * Since(closing);
    struct stat info;
    stat("LastAnnouncement.wav", &info);
    std::printf(
        "%6.0f s recording (filled in %5.2f s): CloseMicrophone %7.1f ms%s, file %6.1f MB, "
        "RSS %6.1f MB before open, peak %6.1f MB while recording (+%.1f MB)\n",
        seconds, filled, close_ms, closed.ok() ? "" : " FAILED", info.st_size / 1e6,
        rss_before / 1024.0, peak / 1024.0, (peak - rss_before) / 1024.0);
    return 0;
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Stops a child and returns the CPU time it took, its threads' included.
double FinishCounted(pid_t pid) {
    kill(pid, SIGINT);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Records `seconds` with parlaro and with parecord in turn, three times,
// while noise is fed into the microphone (a real one never delivers digital
// silence); prints each round and the medians.
int Cpu(double seconds) {
    const int rounds = 3;
    WriteSamples("bench-noise.wav", 16000, Noise(16000, 2 * rounds * seconds + 5));
    const pid_t feeder = Start({"paplay", "--device=micfeed", "bench-noise.wav"});
    media::StartAudioSoon();  // as the program does at its start
    Sleep(0.5);
    const double minutes = seconds / 60;
    std::vector<double> ours, theirs, idle;
    for (int round = 0; round < rounds; ++round) {
        const double before = CpuSeconds(RUSAGE_SELF);
        ReadyMicrophone();  // as the press does
        LetMicrophoneGoSoon();
        OpenMicrophone();
        Sleep(seconds);
        CloseMicrophone();
        ours.push_back(1000 * (CpuSeconds(RUSAGE_SELF) - before) / minutes);
        // Meanwhile parlaro is at rest: what that costs.
        const double idle_before = CpuSeconds(RUSAGE_SELF);
        const pid_t parecord = Start({"parecord", "--device=mic", "--rate=16000", "--channels=1",
                                      "--format=s16le", "--file-format=wav", "bench-parecord.wav"});
        Sleep(seconds);
        idle.push_back(1000 * (CpuSeconds(RUSAGE_SELF) - idle_before) / minutes);
        theirs.push_back(1000 * FinishCounted(parecord) / minutes);
        std::printf(
            "round %d: parlaro %6.1f ms, parecord %6.1f ms a minute (%.2fx); parlaro between "
            "recordings %6.1f ms a minute\n",
            round + 1, ours.back(), theirs.back(), ours.back() / theirs.back(), idle.back());
    }
    Finish(feeder);
    std::printf(
        "CPU per minute of recording: parlaro %6.1f ms, parecord %6.1f ms (medians of %d "
        "rounds of %.0f s each)\n",
        Median(ours), Median(theirs), rounds, seconds);
    std::printf("CPU per minute between recordings, at rest: parlaro %6.1f ms\n", Median(idle));
    return 0;
}

// Writes a tone of any length in blocks, so that making a long file takes
// no memory worth counting.
void WriteLongTone(const char* path, int rate, int channels, double seconds, double frequency) {
    media_test::WriteToneFile(path, rate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                              std::llround(seconds * rate), frequency, 0.3);
}

long PeakRssKiB() {
    return StatusKiB("VmHWM:");
}

// Resets the peak resident size to what is resident now.
void ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A far speaker is not restarted: a tunnel to it would lose its stream. The
// script that made it has kept it prompt.
test_support::CaptureOptions FarSpeakerKept(test_support::CaptureOptions options) {
    options.restart_sink.clear();
    return options;
}

// The speaker monitor read as it arrives: the moment the first loud sample
// came in.
class FirstSoundWatch {
public:
    explicit FirstSoundWatch(const std::string& speaker_server)
        : capture_(FarSpeakerKept(test_support::SpeakerOptions(speaker_server, 5))) {
        if (!capture_.running() || !capture_.WaitForSamples(1, std::chrono::seconds(60))) {
            std::exit(1);
        }
        Sleep(0.3);
    }
    void Arm() { armed_at_ = capture_.SamplesSoFar(); }
    // Seconds from `since` to the first loud sample after Arm, or -1.
    double HeardAfter(Clock::time_point since) const {
        const long loud = capture_.FirstLoud(armed_at_, 0.05f);
        if (loud < 0) return -1;
        return std::chrono::duration<double>(capture_.ReadAt(loud) - since).count();
    }

private:
    SoundCapture capture_;
    size_t armed_at_ = 0;
};

// Plays announcements of 1-second and of `seconds`-long parts in turn and
// prints, for each, the time from the call until chime 1 was heard at the
// speaker monitor and the peak memory while playing (the first 3 s).
int FirstSound(double seconds, const std::string& speaker_server) {
    WriteLongTone("short-chime1.wav", 44100, 1, 1.0, 660);
    WriteLongTone("short-preset.wav", 16000, 1, 1.0, 440);
    WriteLongTone("short-chime2.wav", 44100, 1, 1.0, 880);
    WriteLongTone("long-chime1.wav", 44100, 1, seconds, 660);
    WriteLongTone("long-preset.wav", 16000, 1, seconds, 440);
    WriteLongTone("long-chime2.wav", 44100, 1, seconds, 880);
    FirstSoundWatch watch(speaker_server);
    media::PlaySound("short-chime1.wav", media::PlayMode::UntilHeard);  // the device is open
    // Eleven: the speaker steps in 10 ms, so a median of fewer swings by a step.
    const int rounds = 11;
    std::vector<double> delay[2], growth[2], paplay_delay;
    for (int round = 0; round < rounds; ++round) {
        for (const int long_parts : {0, 1}) {
            const std::string prefix = long_parts ? "long-" : "short-";
            Sleep(0.5);
            const long rss_before = RssKiB();
            ResetPeakRss();
            watch.Arm();
            const auto called = Clock::now();
            media::PlayAnnouncement(prefix + "chime1.wav", prefix + "preset.wav",
                                    prefix + "chime2.wav", [&called] { return Since(called) < 3; });
            const double heard = watch.HeardAfter(called);
            media::StopSound();  // the closing chime too, before the next round
            delay[long_parts].push_back(1000 * heard);
            growth[long_parts].push_back((PeakRssKiB() - rss_before) / 1024.0);
        }
        // The sound server's own player, started for the same chime.
        Sleep(0.5);
        watch.Arm();
        const auto started = Clock::now();
        Wait(Start({"paplay", "short-chime1.wav"}));
        paplay_delay.push_back(1000 * watch.HeardAfter(started));
    }
    std::sort(paplay_delay.begin(), paplay_delay.end());
    for (const int long_parts : {0, 1}) {
        std::sort(delay[long_parts].begin(), delay[long_parts].end());
        std::sort(growth[long_parts].begin(), growth[long_parts].end());
    }
    const double delay_ratio = delay[1][rounds / 2] / delay[0][rounds / 2];
    const double memory_more = growth[1][rounds - 1] - growth[0][rounds - 1];
    std::printf(
        "call to first sample of chime 1 heard (median of %d): 1 s parts %6.1f ms, "
        "%.0f s parts %6.1f ms: %.2fx (goal <= 1.2x)\n",
        rounds, delay[0][rounds / 2], seconds, delay[1][rounds / 2], delay_ratio);
    std::printf(
        "memory taken while playing (largest of %d): 1 s parts %+6.1f MB, %.0f s parts "
        "%+6.1f MB: %+.1f MB (goal <= +10 MB)\n",
        rounds, growth[0][rounds - 1], seconds, growth[1][rounds - 1], memory_more);
    std::printf(
        "start to first sample of chime 1 heard (median of %d): parlaro %6.1f ms, paplay of the "
        "same file %6.1f ms: %.2fx\n",
        rounds, delay[0][rounds / 2], paplay_delay[rounds / 2],
        delay[0][rounds / 2] / paplay_delay[rounds / 2]);
    return 0;
}

}  // namespace

// Reads a sound file to its end with libsndfile and nothing else: the least
// a measurement of it can cost.
void ReadAlone(const char* path) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(path, SFM_READ, &info);
    if (sound == nullptr) return;
    std::vector<float> block(2000 * static_cast<size_t>(info.channels));
    while (sf_readf_float(sound, block.data(), 2000) > 0) {
    }
    sf_close(sound);
}

double MedianMs(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    return 1000 * seconds[seconds.size() / 2];
}

// Measures a recording of `seconds` (16 kHz mono, 16-bit, noise) as the
// player does while the first chime plays, five times each way; the file is
// in the page cache after the first run, as a recording just made is.
int Measure(double seconds) {
    WriteSamples("bench-recording.wav", 16000, Noise(16000, seconds));
    const int runs = 5;
    std::vector<double> loudness, with_clipping, alone;
    media::Measurement measured;
    for (int run = 0; run < runs; ++run) {
        auto started = Clock::now();
        measured = media::MeasureFile("bench-recording.wav", false, nullptr);
        loudness.push_back(Since(started));
        started = Clock::now();
        media::MeasureFile("bench-recording.wav", true, nullptr);
        with_clipping.push_back(Since(started));
        started = Clock::now();
        ReadAlone("bench-recording.wav");
        alone.push_back(Since(started));
    }
    std::printf(
        "loudness of a %.0f s recording: MeasureFile %7.1f ms, with clipping search %7.1f ms, "
        "reading alone %7.1f ms (median of %d; %.2f LUFS)\n",
        seconds, MedianMs(loudness), MedianMs(with_clipping), MedianMs(alone), runs,
        measured.lufs.value_or(-HUGE_VAL));
    return measured.lufs ? 0 : 1;
}

// CPU time of the test desktop's sound server so far: its process and
// every process below it (PipeWire's three), each thread's time on a CPU as
// the scheduler counts it. 0 outside the test desktop.
double ServerCpuSeconds() {
    const char* server = std::getenv("PARLARO_SOUND_SERVER_PID");
    if (server == nullptr) return 0;
    std::vector<std::pair<long, long>> parent_of;  // (process, parent)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        long parent = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %ld", &state, &parent) == 2) {
            parent_of.emplace_back(std::stol(name), parent);
        }
    }
    double seconds = 0;
    std::vector<long> todo{std::atol(server)};
    while (!todo.empty()) {
        const long process = todo.back();
        todo.pop_back();
        for (const auto& [child, parent] : parent_of) {
            if (parent == process) todo.push_back(child);
        }
        std::error_code ignored;
        const auto tasks = std::filesystem::path("/proc") / std::to_string(process) / "task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
            std::ifstream schedstat(task.path() / "schedstat");
            double nanoseconds = 0;
            if (schedstat >> nanoseconds) seconds += nanoseconds / 1e9;
        }
    }
    return seconds;
}

// CPU time taken to play an announcement whose message lasts `seconds`
// (read, converted, measured for its loudness and levelled while it plays),
// beside paplay of the same three parts joined into one file; each with the
// sound server's CPU over the same time, since paplay leaves resampling and
// the channels to the server.
int PlayCpu(double seconds) {
    const int rate = 16000;
    std::vector<float> chime = Noise(rate, 1.0), message = Noise(rate, seconds);
    for (float& sample : chime) sample *= 0.3f;
    for (float& sample : message) sample *= 0.05f;
    WriteSamples("bench-chime.wav", rate, chime);
    WriteSamples("bench-message.wav", rate, message);
    std::vector<float> joined = chime;
    joined.insert(joined.end(), message.begin(), message.end());
    joined.insert(joined.end(), chime.begin(), chime.end());
    WriteSamples("bench-joined.wav", rate, joined);
    const char* server_name = std::getenv("PARLARO_SOUND_SERVER");
    if (server_name == nullptr) server_name = "pulseaudio";
    media::PreparePlayback();  // as the program does at its start
    // What the server takes with nothing playing (the test desktop keeps its
    // monitors recorded) is taken off both.
    const auto idle_from = Clock::now();
    const double server_idle_before = ServerCpuSeconds();
    Sleep(5);
    const double server_idle_rate = (ServerCpuSeconds() - server_idle_before) / Since(idle_from);
    auto server_during = [&](Clock::time_point from, double before) {
        return ServerCpuSeconds() - before - server_idle_rate * Since(from);
    };
    auto from = Clock::now();
    const double before = CpuSeconds(RUSAGE_SELF), server_before = ServerCpuSeconds();
    media::PlayAnnouncement("bench-chime.wav", "bench-message.wav", "bench-chime.wav");
    Sleep(1.5);  // the closing chime plays out
    const double ours = CpuSeconds(RUSAGE_SELF) - before;
    const double server_ours = server_during(from, server_before);
    from = Clock::now();
    const double server_before_paplay = ServerCpuSeconds();
    const pid_t paplay = Start({"paplay", "bench-joined.wav"});
    int status = 0;
    rusage usage{};
    wait4(paplay, &status, 0, &usage);
    Sleep(0.5);  // as long after it as after the announcement, less paplay's drain
    const double theirs = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double server_theirs = server_during(from, server_before_paplay);
    std::printf(
        "CPU while playing an announcement with a %.0f s message on %s: parlaro %6.1f ms + server "
        "%6.1f ms = %6.1f ms; paplay of the same parts %6.1f ms + server %6.1f ms = %6.1f ms "
        "(%.2fx)\n",
        seconds, server_name, 1000 * ours, 1000 * server_ours, 1000 * (ours + server_ours),
        1000 * theirs, 1000 * server_theirs, 1000 * (theirs + server_theirs),
        (ours + server_ours) / (theirs + server_theirs));
    return 0;
}

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "gap") return Gap();
    if (what == "start-loss" && argc == 3) return StartLoss(argv[2]);
    if (what == "close" && argc == 3) return Close(std::atof(argv[2]));
    if (what == "cpu" && argc == 3) return Cpu(std::atof(argv[2]));
    if (what == "announce") return Announce();
    if (what == "gaps" && argc == 4) {
        ReportGaps(argv[2], ReadRawFloat(argv[3]), 48000);
        return 0;
    }
    if (what == "first-sound" && (argc == 3 || argc == 4)) {
        return FirstSound(std::atof(argv[2]), argc == 4 ? argv[3] : "");
    }
    if (what == "measure" && argc == 3) return Measure(std::atof(argv[2]));
    if (what == "play-cpu" && argc == 3) return PlayCpu(std::atof(argv[2]));
    std::fprintf(stderr,
                 "usage: %s gap | start-loss PROGRAM | close SECONDS | cpu SECONDS | announce | "
                 "gaps WHO RAWFILE | "
                 "first-sound SECONDS [SPEAKER_SERVER] | measure SECONDS | play-cpu SECONDS\n",
                 argv[0]);
    return 2;
}
