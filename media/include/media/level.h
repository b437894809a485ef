// How loud a recording is: its loudest sample, read in blocks so that a
// recording of any length costs no more memory than a short one.
#pragma once

#include "parlaro/result.h"

#include <string>

namespace media {

// The loudest sample's magnitude in `path`, 0 to 1 of full scale (0 for a
// file with no samples). Fails with Failure::BadFile when the file cannot be
// read as sound. Any thread; blocks while it reads the whole file: not for a
// keep_waiting callback.
parlaro::ResultWith<double> ReadPeak(const std::string& path);

}  // namespace media
