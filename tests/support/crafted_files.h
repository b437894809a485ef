// Sound files made on purpose: odd but valid ones written with libsndfile,
// and broken ones whose bytes are put together here. The bad-input tests and
// the fuzzer's seed corpus both use them; nothing here needs GoogleTest.
#pragma once

#include <string>
#include <vector>

namespace media_test {

// One crafted file: a name for test output, and how to make it at a path.
// `make` returns false when the file could not be made.
struct CraftedFile {
    const char* name;
    bool (*make)(const std::string& path);
    // Seconds of loud tone in it when it is meant to play; negative when it
    // must be refused.
    double plays_seconds;
};

// Every crafted case, refused and playable, in a fixed order.
const std::vector<CraftedFile>& CraftedFiles();

// A valid file far longer than any announcement, made in no time and taking
// no room on disk: a header for 1 GiB of 16 kHz mono (over nine hours), a
// loud tone of kSparseToneSeconds, then silence (a hole in the file).
bool SparseGigabyte(const std::string& path);
constexpr double kSparseToneSeconds = 0.5;
constexpr double kSparseGigabyteSeconds = (1LL << 30) / 2 / 16000.0;

// The bytes of a RIFF WAVE file with one "fmt " and one "data" chunk, where
// every field can be set to anything, true or not.
struct WaveHeader {
    unsigned format_tag = 1;  // PCM
    unsigned channels = 1;
    unsigned rate = 16000;
    unsigned bits = 16;
    long long block_align = -1;    // -1: channels * bits / 8
    long long bytes_per_sec = -1;  // -1: rate * block_align
    long long data_size = -1;      // -1: the size of the data given
    long long riff_size = -1;      // -1: what the file really holds, minus 8
};
std::string WaveBytes(const WaveHeader& header, const std::string& data);

// 16-bit PCM samples of a sine tone, little-endian, all channels alike.
std::string ToneBytes(int rate, int channels, double seconds, double frequency, double amplitude);

bool WriteBytes(const std::string& path, const std::string& bytes);

// A sine tone of `frames` frames written by libsndfile in `format` (all
// channels alike): the one tone writer of the tests, the fuzzer's seeds and
// the benchmarks. Returns false when the file could not be written.
bool WriteToneFile(const std::string& path, int rate, int channels, int format, long long frames,
                   double frequency, double amplitude);
// Interleaved samples written by libsndfile in `format`: the tone writer's
// own last step, for sounds made some other way. False when not written.
bool WriteSoundFile(const std::string& path, int rate, int channels, int format,
                    const std::vector<float>& samples);

}  // namespace media_test
