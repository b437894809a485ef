// The host's shell, the speaker's recording and the signal's shape, for the
// Windows media tests under Wine.
#include "host.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace windows_test {

namespace {

using namespace std::chrono_literals;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The counter keeps names apart within one run only: a second run in the same folder starts again
// at 1 and meets the files of the first. The result is a host path, so code on this side of Wine
// has to pass it through WindowsPath.
std::string Unique(const char* what) {
    static int made = 0;
    return HostScratch() + "/" + what + "-" + std::to_string(++made);
}

}  // namespace

std::string HostScratch() {
    const char* scratch = std::getenv("PARLARO_TEST_SCRATCH");
    return scratch != nullptr ? scratch : "/tmp";
}

// Expects an absolute host path: "/tmp/host-1.out" becomes "Z:\tmp\host-1.out". A relative one
// would become "Z:name", which Windows resolves against the drive's current folder.
std::string WindowsPath(const std::string& host_path) {
    std::string path = "Z:" + host_path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

HostAnswer RunOnHost(const std::string& script) {
    const std::string name = Unique("host");
    const std::string status = WindowsPath(name + ".status");
    std::filesystem::remove(status);  // one left by an earlier run in the same folder
    {
        // The inner block closes the file before the shell starts, so the shell reads a complete
        // script. Binary mode keeps "\n" from becoming "\r\n", which sh would read as part of the
        // commands.
        std::ofstream file(WindowsPath(name + ".sh"), std::ios::binary);
        // The status goes to a .part file first and is then renamed, so .status appears with its
        // content already in it and the polling below cannot read it half written. A script that
        // calls exit itself would skip this step and look like a timeout.
        file << "exec >" << name << ".out 2>&1\n"
             << script << "\necho $? >" << name << ".part && mv " << name << ".part " << name
             << ".status\n";
    }
    // CreateProcessW may write into its command line, so it gets a buffer of its own. The name is
    // widened character by character, which holds for plain ASCII paths.
    std::wstring line = L"/bin/sh " + std::wstring(name.begin(), name.end()) + L".sh";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    HostAnswer answer;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        answer.output = "the host's shell could not be started";
        return answer;
    }
    // A Unix program may come without handles, so each is closed only if there is one.
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    for (auto waited = 0ms; waited < 30s && !std::filesystem::exists(status); waited += 20ms) {
        std::this_thread::sleep_for(20ms);
    }
    if (std::filesystem::exists(status)) answer.status = std::atoi(ReadAll(status).c_str());
    answer.output = ReadAll(WindowsPath(name + ".out"));
    return answer;
}

// Looks up the index of the source named "mic", then counts the source outputs whose second column
// is that index. A failed query gives -1, which matches no expected count.
int MicrophoneStreams() {
    const HostAnswer answer = RunOnHost(
        "mic=$(pactl list short sources | awk '$2 == \"mic\" {print $1}')\n"
        "pactl list short source-outputs | awk -v mic=\"$mic\" '$2 == mic' | wc -l");
    EXPECT_EQ(answer.status, 0) << answer.output;
    return answer.status == 0 ? std::atoi(answer.output.c_str()) : -1;
}

// The trailing & lets the script end while parecord goes on, and the saved pid is how Stop finds
// it later. If no audio arrives within about 10 s, the test fails and running() stays false.
SpeakerRecording::SpeakerRecording() : name_(Unique("speaker")) {
    const HostAnswer started =
        RunOnHost("parecord --device=speaker.monitor --raw --format=float32le --rate=" +
                  std::to_string(kRate) + " --channels=1 --latency-msec=30 " + name_ +
                  ".raw </dev/null >/dev/null 2>&1 &\necho $! >" + name_ + ".pid");
    EXPECT_EQ(started.status, 0) << started.output;
    // Once audio arrives: the monitor of a null sink sends silence too.
    for (auto waited = 0ms; waited < 10s; waited += 10ms) {
        if (SamplesSoFar() > 0) {
            running_ = true;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the speaker's recording did not start";
}

SpeakerRecording::~SpeakerRecording() {
    if (running_) Stop();
}

size_t SpeakerRecording::SamplesSoFar() const {
    std::error_code error;
    // A file not created yet sets the error and counts as no samples. One mono sample is 4 bytes,
    // so 4800 bytes are 1200 samples.
    const auto bytes = std::filesystem::file_size(WindowsPath(name_ + ".raw"), error);
    return error ? 0 : static_cast<size_t>(bytes / sizeof(float));
}

std::vector<float> SpeakerRecording::Stop() {
    // Cleared first, so that the destructor does not stop the recording a second time.
    running_ = false;
    // kill -0 sends no signal and only asks whether the process still exists. Waiting for it to be
    // gone means the file is no longer being written when it is read.
    const HostAnswer stopped = RunOnHost("pid=$(cat " + name_ +
                                         ".pid)\nkill -INT $pid\n"
                                         "while kill -0 $pid 2>/dev/null; do sleep 0.02; done");
    EXPECT_EQ(stopped.status, 0) << stopped.output;
    const std::string bytes = ReadAll(WindowsPath(name_ + ".raw"));
    // The division drops a sample cut off at the end: 4802 bytes give 1200 samples.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

void WriteTone(const std::string& path, int rate, int channels, double seconds, double frequency,
               double amplitude) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // ASSERT leaves only this function, so a caller carries on without the file.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<size_t>(std::llround(seconds * rate));
    std::vector<float> samples(frames * channels);
    for (size_t frame = 0; frame < frames; ++frame) {
        const double value = amplitude * std::sin(2 * M_PI * frequency * frame / rate);
        for (int channel = 0; channel < channels; ++channel) {
            // Samples are interleaved: with 2 channels, frame 3 fills samples 6 and 7.
            samples[frame * channels + channel] = static_cast<float>(value);
        }
    }
    EXPECT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames)),
              static_cast<sf_count_t>(frames));
    EXPECT_EQ(sf_close(file), 0);
}

// An end past the samples is cut back, and an empty range gives 0 instead of a division by zero.
double Rms(const std::vector<float>& samples, size_t begin, size_t end) {
    double sum = 0;
    end = std::min(end, samples.size());
    for (size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0;
}

}  // namespace windows_test
