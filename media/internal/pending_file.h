// Atomic replacement of a file: its next version is written to a uniquely
// named temporary file beside it, flushed to disk and renamed over it in one
// step, and the folder is flushed too. A kill, a crash or a full disk at any
// moment leaves either the old file or the new one, whole, never a mix.
#pragma once

#include "media/file_replacement.h"
#include "parlaro/result.h"

#include <memory>
#include <string>

namespace media {

class PendingFile {
public:
    // Creates the temporary file in `folder` ("" or "." for the working
    // folder), locked for as long as it is ours so that a sweep of leftovers
    // leaves it alone. Fails with Failure::Disk.
    static parlaro::ResultWith<std::unique_ptr<PendingFile>> Create(const std::string& folder);
    ~PendingFile();  // removes the temporary file unless it was committed
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // The descriptor to write through (read and write, positioned at 0).
    int fd() const { return fd_; }

    // Gives the file the permissions of any file the program writes, flushes
    // it and puts it in the place of `target` (by name, relative to the
    // working folder or absolute). On another file system than the temporary
    // file, it is copied beside `target` first. On failure `target` is left as
    // it was and the temporary file is gone.
    parlaro::Result CommitTo(const std::string& target);

    // After CommitTo: a path that reads exactly the file that was committed,
    // for as long as this object lives, whatever is later put under its name.
    std::string CommittedPath() const;

private:
    PendingFile() = default;
    void Discard();

    std::string path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace media
