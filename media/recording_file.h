// A recording on its way to disk: a uniquely named temporary WAVE file beside
// where it is recorded, which becomes the target file only by an atomic rename
// once it is complete. An earlier target file stays whole whatever happens.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <memory>
#include <string>

namespace media {

struct SampleLayout {
    int rate = 16000;
    int channels = 1;
    int bits = 16;  // 8, 16 or 32 bits per sample in the file
};

class RecordingFile {
public:
    // Creates the temporary file in `folder` (empty: the working directory).
    // On failure returns null and says why in `error`.
    static std::unique_ptr<RecordingFile> Create(const std::string& folder,
                                                 const SampleLayout& layout, std::string* error);
    ~RecordingFile();  // discards the file unless it was committed
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Appends interleaved samples: 16-bit for files of up to 16 bits per
    // sample, 32-bit otherwise (see CaptureSampleBits). False on a write error.
    bool Append(const void* samples, size_t bytes);
    long long frames() const { return frames_; }
    const std::string& write_error() const { return write_error_; }

    // Completes the file, flushes it to disk and renames it over `target`.
    // Returns an empty string on success, otherwise why `target` was left as
    // it was. The temporary file is gone afterwards either way.
    std::string CommitTo(const std::string& target);

    // Removes temporary files that recorders left behind when their process
    // was killed. Files of live recorders are locked and left alone.
    static void RemoveLeftovers(const std::string& folder);

    // Bits per sample the samples given to Append must have.
    static int CaptureSampleBits(const SampleLayout& layout) { return layout.bits <= 16 ? 16 : 32; }

private:
    RecordingFile() = default;
    void Discard();

    std::string path_;
    int fd_ = -1;  // holds an exclusive lock for as long as the file is ours
    SNDFILE* sound_ = nullptr;
    SampleLayout layout_;
    long long frames_ = 0;
    std::string write_error_;
};

}  // namespace media
