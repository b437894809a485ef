// Reads a sound file of any kind libsndfile knows, block by block, and
// converts it exactly (no samples lost at either end) to the playback
// device's rate and channels, so that a sound of any length plays from a
// small, fixed amount of memory. Anyone can drop files into the working
// folder, so whatever is there is checked first: only regular files are
// opened, and a header whose rate or channels cannot be right is refused.
#pragma once

#include "parlaro/result.h"

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

namespace media {

// Sample rates a file may have; anything outside is taken for a broken header.
constexpr int kMinSoundRate = 1000;
constexpr int kMaxSoundRate = 768000;
// The most channels that can be mixed down (or up) for the output.
constexpr int kMaxSoundChannels = 8;

// Opens `path` for reading (the descriptor, for the caller to close) only if
// it is a regular file with something in it: a named pipe would block the
// open or the reads forever, a device could be read without end. Fails with
// Failure::BadFile, saying why.
parlaro::ResultWith<int> OpenSoundFile(const std::string& path);

// Closes the sound, then its file. libsndfile is not left to close the
// descriptor: on Windows it closes only the handle behind it, and the C
// runtime's descriptor would stay taken for good.
struct CloseSoundFile {
    int descriptor = -1;
    void operator()(SNDFILE* sound) const;
};
using OpenedSound = std::unique_ptr<SNDFILE, CloseSoundFile>;

// Opens `path` with libsndfile, refusing what OpenSoundFile refuses, and
// fills `info` from its header; `descriptor`, when given, is set to the
// file's descriptor, which stays open until the sound is closed.
// Fails with Failure::BadFile, saying why.
parlaro::ResultWith<OpenedSound> OpenSound(const std::string& path, SF_INFO* info,
                                           int* descriptor = nullptr);

class SoundReader {
public:
    SoundReader();
    ~SoundReader();
    SoundReader(SoundReader&&) noexcept;
    SoundReader& operator=(SoundReader&&) noexcept;

    // Opens `path`, checks its header and converts its first block, so that
    // a file that cannot be played (empty, damaged, holding no sound) is
    // known before anything plays. Fails with Failure::BadFile, saying why
    // in plain words; the reader then reads nothing.
    parlaro::Result Open(const std::string& path, int rate, int channels);
    // Replaces `samples` by the next interleaved 32-bit float frames (about
    // a second of sound at most); leaves it empty once the sound has ended.
    // Fails with Failure::BadFile, `samples` empty, when the file breaks
    // half-way (a read error, a conversion that fails); nothing more comes
    // from it then.
    parlaro::Result Read(std::vector<float>* samples);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace media
