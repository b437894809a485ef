// Measures the media layer against the sound server's own tools. Run it
// inside the test desktop; bench/run-media-bench.sh runs every part:
//   media_bench gap            silence between chime, message and chime
//   media_bench start-loss     audio missing at the start of a recording
//   media_bench close SECONDS  CloseMicrophone time and memory (fast input)
//   media_bench cpu SECONDS    CPU time per minute of recording
#include "microphone.h"

#include "media/player.h"

#include <sndfile.h>

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <spawn.h>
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
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

pid_t Start(const std::vector<std::string>& argv, const char* stdout_path = nullptr) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_path != nullptr) {
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path, O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot run %s\n", args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
}

void Finish(pid_t pid) {
    kill(pid, SIGINT);
    Wait(pid);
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

std::vector<float> Tone(int rate, double seconds, double frequency, double amplitude) {
    std::vector<float> samples(std::lround(seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / rate));
    }
    return samples;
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
    // A quiet run counts as a gap from 1 ms on (a sine's zero crossing is
    // one or two samples).
    size_t run = 0, total = 0, longest = 0;
    for (size_t i = first; any && i <= last; ++i) {
        if (std::fabs(samples[i]) < 0.01f) {
            ++run;
        } else {
            if (run >= static_cast<size_t>(rate / 1000)) total += run;
            longest = std::max(longest, run);
            run = 0;
        }
    }
    std::printf("%-34s silence inserted %7.1f ms (longest %6.1f ms), whole %7.1f ms\n", who,
                1000.0 * total / rate, 1000.0 * longest / rate, 1000.0 * (last - first) / rate);
}

int Gap() {
    const int rate = 44100;
    WriteSamples("bench-chime1.wav", rate, Tone(rate, 0.6, 660, 0.3));
    WriteSamples("bench-message.wav", rate, Tone(rate, 1.5, 440, 0.6));
    WriteSamples("bench-chime2.wav", rate, Tone(rate, 0.6, 880, 0.3));
    const std::vector<std::string> capture = {
        "pacat",        "--record",     "--device=speaker.monitor", "--raw", "--format=float32le",
        "--rate=48000", "--channels=1", "--latency-msec=10"};

    pid_t recorder = Start(capture, "bench-capture.raw");
    Sleep(0.5);
    media::PlayAnnouncement("bench-chime1.wav", "bench-message.wav", "bench-chime2.wav");
    Sleep(1.0);
    Finish(recorder);
    ReportGaps("parlaro PlayAnnouncement", ReadRawFloat("bench-capture.raw"), 48000);

    recorder = Start(capture, "bench-capture.raw");
    Sleep(0.5);
    for (const char* part : {"bench-chime1.wav", "bench-message.wav", "bench-chime2.wav"}) {
        Wait(Start({"paplay", part}));
    }
    Sleep(0.5);
    Finish(recorder);
    ReportGaps("paplay x3, one after another", ReadRawFloat("bench-capture.raw"), 48000);
    return 0;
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

// Feeds noise into the microphone and finds where in it each recording
// begins. "Lead" is how long before the start command the first recorded
// sample was heard: negative means audio after the command was lost.
int StartLoss() {
    const int rate = 16000;
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.15f);
    std::vector<float> feed(8 * rate);
    for (float& v : feed) v = std::clamp(noise(random), -0.9f, 0.9f);
    WriteSamples("bench-noise.wav", rate, feed);
    const int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        for (const bool ours : {true, false}) {
            std::remove("LastAnnouncement.wav");
            std::remove("bench-parecord.wav");
            const pid_t feeder = Start({"paplay", "--device=micfeed", "bench-noise.wav"});
            const auto fed_at = Clock::now();
            Sleep(2.0 + 0.1 * round);
            const double start = Since(fed_at);
            pid_t parecord = -1;
            if (ours) {
                OpenMicrophone();
            } else {
                parecord = Start({"parecord", "--device=mic", "--rate=16000", "--channels=1",
                                  "--format=s16le", "--file-format=wav", "bench-parecord.wav"});
            }
            Sleep(1.0);
            if (ours) {
                CloseMicrophone();
            } else {
                Finish(parecord);
            }
            Finish(feeder);
            std::vector<float> got = ReadMono(ours ? "LastAnnouncement.wav" : "bench-parecord.wav");
            if (got.size() < 8000) {
                std::printf("%s: nothing recorded\n", ours ? "parlaro" : "parecord");
                continue;
            }
            // The first 100 ms that are not silence (parecord may begin with
            // a few zero samples) located in the feed.
            size_t first = 0;
            while (first < got.size() && got[first] == 0.0f) ++first;
            const std::vector<float> needle(got.begin() + first, got.begin() + first + 1600);
            const long at = Locate(feed, needle) - static_cast<long>(first);
            std::printf(
                "round %d %-8s first sample heard at %7.1f ms of the feed, start "
                "command at %7.1f ms: lead %+6.1f ms\n",
                round + 1, ours ? "parlaro" : "parecord", 1000.0 * at / rate, 1000.0 * start,
                1000.0 * start - 1000.0 * at / rate);
        }
    }
    return 0;
}

long RssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

long long TempFileBytes() {
    glob_t found{};
    long long bytes = -1;
    if (glob(".parlaro-recording-*.wav", 0, nullptr, &found) == 0) {
        struct stat info;
        if (stat(found.gl_pathv[0], &info) == 0) bytes = info.st_size;
    }
    globfree(&found);
    return bytes;
}

// With SDL's disk driver reading unpaced input, records `seconds` of audio
// as fast as it comes, then times CloseMicrophone.
int Close(double seconds) {
    std::remove("LastAnnouncement.wav");
    const long rss_before = RssKiB();
    const MicrophoneResult opened = OpenMicrophone();
    if (!opened.ok) {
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
        seconds, filled, close_ms, closed.ok ? "" : " FAILED", info.st_size / 1e6,
        rss_before / 1024.0, peak / 1024.0, (peak - rss_before) / 1024.0);
    return 0;
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Cpu(double seconds) {
    const double before = CpuSeconds(RUSAGE_SELF);
    OpenMicrophone();
    Sleep(seconds);
    CloseMicrophone();
    const double ours = CpuSeconds(RUSAGE_SELF) - before;
    const pid_t parecord = Start({"parecord", "--device=mic", "--rate=16000", "--channels=1",
                                  "--format=s16le", "--file-format=wav", "bench-parecord.wav"});
    Sleep(seconds);
    Finish(parecord);
    const double theirs = CpuSeconds(RUSAGE_CHILDREN);
    std::printf("CPU per minute of recording: parlaro %6.1f ms, parecord %6.1f ms (%.0f s each)\n",
                1000 * ours * 60 / seconds, 1000 * theirs * 60 / seconds, seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "gap") return Gap();
    if (what == "start-loss") return StartLoss();
    if (what == "close" && argc == 3) return Close(std::atof(argv[2]));
    if (what == "cpu" && argc == 3) return Cpu(std::atof(argv[2]));
    std::fprintf(stderr, "usage: %s gap | start-loss | close SECONDS | cpu SECONDS\n", argv[0]);
    return 2;
}
