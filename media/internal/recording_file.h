// A recording on its way to disk: a WAVE file written through a PendingFile,
// which becomes the target file only by an atomic rename once it is complete.
// An earlier target file stays whole whatever happens.
#pragma once

#include "internal/pending_file.h"
#include "internal/sample_layout.h"
#include "parlaro/result.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace media {

class RecordingFile {
public:
    // Creates the temporary file in `folder` (empty: the working directory).
    // Fails with Failure::Disk.
    static parlaro::ResultWith<std::unique_ptr<RecordingFile>> Create(const std::string& folder,
                                                                      const SampleLayout& layout);
    ~RecordingFile();  // discards the file unless it was committed
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Appends interleaved samples: 16-bit for files of up to 16 bits per
    // sample, 32-bit otherwise (see CaptureSampleBits). Fails with
    // Failure::Disk; after a failure nothing more is written, and CommitTo
    // fails with the same words.
    parlaro::Result Append(const void* samples, size_t bytes);
    // Writes what was appended through to the disk when enough has gathered
    // (every few seconds, or sooner at high rates), so that the flush at
    // CommitTo is as short after ten minutes as after ten seconds. Blocks
    // until the disk has it: call it from the thread that writes. A failure
    // is kept as Append's is: the next Append and CommitTo tell it.
    void FlushIfDue();
    long long frames() const { return frames_; }

    // Completes the file, flushes it to disk and renames it over `target`.
    // Fails with Failure::Disk, `target` then left as it was. The temporary
    // file is gone afterwards either way.
    parlaro::Result CommitTo(const std::string& target);
    // After CommitTo: the committed file, which reads exactly this recording
    // whatever is later put under the target's name.
    std::unique_ptr<PendingFile> TakeCommitted() { return std::move(file_); }

    // Bits per sample the samples given to Append must have.
    static int CaptureSampleBits(const SampleLayout& layout) { return layout.bits <= 16 ? 16 : 32; }

private:
    RecordingFile() = default;
    void Discard();

    struct Sound;  // libsndfile's handle, its type kept out of this header

    std::unique_ptr<PendingFile> file_;
    std::unique_ptr<Sound> sound_;
    SampleLayout layout_;
    long long frames_ = 0;
    parlaro::Result written_;      // the first write failure, kept for CommitTo
    long long flushed_bytes_ = 0;  // of the sound data, on the disk already
    std::chrono::steady_clock::time_point flushed_at_;
};

}  // namespace media
