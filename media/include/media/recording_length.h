// How long a recording lasts, read from its file's header without reading
// its sound.
#pragma once

#include "parlaro/result.h"

#include <string>

namespace media {

// The length of the sound in `path`, in seconds. Fails with Failure::BadFile
// when the file cannot be read as sound. Any thread; reads only the header.
parlaro::ResultWith<double> ReadSeconds(const std::string& path);

}  // namespace media
