// no_file_locks.cpp: a file system without locks, for tests: loaded with
// LD_PRELOAD, every flock() fails with ENOLCK, as on some network and FUSE
// file systems.
#include <cerrno>

extern "C" int flock(int, int) {
    errno = ENOLCK;
    return -1;
}
