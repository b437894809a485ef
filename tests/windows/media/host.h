// What the Windows media tests need of the machine around Wine: the host's
// shell (Wine starts a Unix program named by its Unix path, without a
// handle to wait on), a recording of the test desktop's speaker, and
// the shape of what was heard.
#pragma once

#include "sample_checks.h"

#include <sndfile.h>

#include <string>
#include <vector>

namespace windows_test {

// The scratch folder, as the host names it (PARLARO_TEST_SCRATCH) and as
// Windows does (on Wine's drive Z:, the host's root).
std::string HostScratch();
std::string WindowsPath(const std::string& host_path);

struct HostAnswer {
    int status = -1;  // -1: it did not end in time
    std::string output;
};

// Runs `script` in the host's shell and waits up to 30 s for it to end.
HostAnswer RunOnHost(const std::string& script);

// How many capture streams record the test desktop's microphone.
int MicrophoneStreams();

// Records the speaker's monitor (mono float at kRate) on the host, from
// construction until Stop.
class SpeakerRecording {
public:
    static constexpr int kRate = 48000;
    SpeakerRecording();
    ~SpeakerRecording();
    SpeakerRecording(const SpeakerRecording&) = delete;
    SpeakerRecording& operator=(const SpeakerRecording&) = delete;

    bool running() const { return running_; }
    size_t SamplesSoFar() const;
    std::vector<float> Stop();

private:
    std::string name_;
    bool running_ = false;
};

// Writes a sine tone of `seconds` at `frequency` Hz (all channels alike).
void WriteTone(const std::string& path, int rate, int channels, double seconds, double frequency,
               double amplitude);

using test_support::LongestQuietRun;
using test_support::LoudRegion;
using test_support::Region;
// Root mean square of [begin, end).
double Rms(const std::vector<float>& samples, size_t begin, size_t end);

}  // namespace windows_test
