// Helpers for the C++ tests: scratch folders, sound files, the test
// desktop's microphone feed and speaker capture, and signal comparison.
#pragma once

#include "process.h"
#include "sample_checks.h"
#include "sound_capture.h"

#include <sndfile.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace media_test {

// A fresh empty folder that is the working directory while it lives.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name);
    ~ScratchFolder();
    const std::string& path() const { return path_; }
    // Names of the files in it, sorted.
    std::vector<std::string> Files() const;

private:
    std::string path_;
    std::string previous_;
};

// Where test artefacts go: $PARLARO_TEST_OUTPUT or /tmp.
std::string OutputFolder();

struct Wave {
    SF_INFO info{};
    std::vector<float> samples;  // interleaved
    long long frames() const { return info.frames; }
    double seconds() const { return static_cast<double>(info.frames) / info.samplerate; }
    std::vector<float> Channel(int channel) const;
};

// Reads a whole sound file; fails the calling test when it cannot be read.
Wave ReadWave(const std::string& path);

// Writes a sine tone of `seconds` at `frequency` Hz (all channels alike).
void WriteTone(const std::string& path, int rate, int channels, int format, double seconds,
               double frequency, double amplitude = 0.5);

using process_support::Finish;
using process_support::RunProgram;
using process_support::Start;

// Records what the speaker plays (its monitor), as mono float at 48000 Hz.
class SpeakerCapture {
public:
    static constexpr int kRate = 48000;

    // Returns once audio is arriving. `server_address`: another sound server
    // than the test desktop's, with a sink named "speaker".
    explicit SpeakerCapture(const std::string& server_address = "");
    // Stops the capture and returns what it heard.
    std::vector<float> Stop() { return capture_.Stop(); }
    // How many samples have arrived so far: in what Stop returns, the index
    // of about now (a capture's latency, 10 ms, earlier).
    size_t SamplesSoFar() const { return capture_.SamplesSoFar(); }

private:
    test_support::SoundCapture capture_;
};

// Plays a file into the microphone of the test desktop; waits until done.
void FeedMicrophone(const std::string& path);
// The same without waiting; returns the player's process id.
pid_t StartFeedingMicrophone(const std::string& path);

// Ends the first recording stream on the microphone from the sound
// server's side, as when a device goes away; false when there was none.
bool KillMicrophoneStream();

// Resamples a file with sox into a mono file at `rate`.
Wave Resampled(const std::string& path, int rate, const std::string& out_path);

// The best normalised cross-correlation of `needle` against `haystack`,
// over every shift of needle inside haystack; `best_shift` gets the shift.
double BestCorrelation(const std::vector<float>& haystack, const std::vector<float>& needle,
                       long* best_shift);

// Noise at `rate` (mono, 16-bit) written to `path`, as a microphone in a
// room delivers it: never digital silence, and below the top of the band,
// which the server's resampling to and from the feed's sink would blur.
// Fails the calling test when it cannot be made.
std::vector<float> WriteRoomNoise(const std::string& path, int rate, double seconds);

// How long before `command` the microphone heard the first sample of
// `recorded`, a recording of `feed` made while `watch` listened to the
// microphone's feed (negative: what was heard after the command is missing).
// Fails the calling test, returning NaN, when the recording or the feed
// cannot be found.
double SecondsHeardBefore(const std::vector<float>& recorded, const std::vector<float>& feed,
                          const test_support::SoundCapture& watch,
                          std::chrono::steady_clock::time_point command);

using test_support::LongestQuietRun;
using test_support::LoudRegion;
using test_support::Region;

// Whole file contents, byte for byte.
std::string FileBytes(const std::string& path);
bool FileExists(const std::string& path);

// The positive number in the environment variable `name`, else `fallback`:
// the long runs scale the tests' counts through it.
long CountFromEnvironment(const char* name, long fallback);

// Makes an empty file: a signal to a helper process that waits for it.
void Touch(const std::string& path);

}  // namespace media_test
