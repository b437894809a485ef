// Files replaced whole or not at all: a new version is written beside the
// target under a unique temporary name, flushed to disk and renamed over it
// in one step. A kill, a crash or a full disk leaves the old file or the new
// one, never a mix; temporary files left by a killed program are swept.
// Every call here may block on the disk: not for a keep_waiting callback.
// Any thread.
#pragma once

#include "parlaro/result.h"

#include <string>

namespace media {

// Copies `source` over `target`. Fails with Failure::BadFile when `source`
// cannot be read and Failure::Disk when the copy cannot be written; `target`
// is then as it was.
parlaro::Result ReplaceWithCopy(const std::string& source, const std::string& target);

// Removes temporary files that a killed or crashed program left in `folder`
// ("" or "." for the working folder). Files still being written are locked
// and stay. Returns how many were removed.
int RemoveLeftoverFiles(const std::string& folder);

}  // namespace media
