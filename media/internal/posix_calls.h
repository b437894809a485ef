// The POSIX calls the media layer's files make (open, fstat, flock, fsync,
// rename over a file, ...): the system's own on Linux, and on Windows
// counterparts of the same names made with Win32 (windows/posix_calls.h),
// so that each file's logic is one for both.
#pragma once

#ifdef _WIN32
#include "windows/posix_calls.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
