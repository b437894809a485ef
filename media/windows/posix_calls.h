// Windows counterparts of the POSIX calls the media layer's files make,
// under the same names in namespace media, where they come before the C
// runtime's own. Paths are UTF-8 and go to Windows' wide calls. What a call
// guards against on Linux is guarded against here too: a file is opened by
// CreateFileW and only then looked at (fstat tells a pipe or a device from
// a file), a replacement is one MoveFileExW that writes through, a flush is
// FlushFileBuffers. "/proc/self/fd/N" (file_name.h) opens the file
// descriptor N has open, with a position of its own, as on Linux.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) (((mode)&S_IFMT) == S_IFLNK)
#endif
#ifndef S_ISDIR
#define S_ISDIR(mode) (((mode)&S_IFMT) == S_IFDIR)
#endif
#ifndef S_ISREG
#define S_ISREG(mode) (((mode)&S_IFMT) == S_IFREG)
#endif

namespace media {

// Flags Windows' C runtime does not have. Handles are never inherited
// (O_CLOEXEC), and opening a pipe or a device by name does not block on
// Windows (O_NONBLOCK): both are taken and need nothing more.
constexpr int O_NONBLOCK = 0x100000;
constexpr int O_CLOEXEC = 0x200000;
constexpr int O_DIRECTORY = 0x400000;
constexpr int O_NOFOLLOW = 0x800000;
constexpr int F_GETFL = 3;
constexpr int F_SETFL = 4;
constexpr int LOCK_SH = 1;
constexpr int LOCK_EX = 2;
constexpr int LOCK_NB = 4;
constexpr int LOCK_UN = 8;
constexpr int PRIO_PROCESS = 0;
using id_t = unsigned long;

struct FileTimeSpec {
    long long tv_sec = 0;
    long long tv_nsec = 0;
};

// What fstat and lstat tell: the volume and the file's index identify it.
struct stat {
    std::uint64_t st_dev = 0;
    std::uint64_t st_ino = 0;
    unsigned st_mode = 0;
    long long st_size = 0;
    FileTimeSpec st_mtim;
};

int open(const char* path, int flags);
int fstat(int fd, struct stat* status);
int lstat(const char* path, struct stat* status);
// Only F_GETFL and F_SETFL, which have nothing to change on Windows.
int fcntl(int fd, int command, int value = 0);
// Locks a byte far beyond any data, so that the lock keeps other lockers
// out and never a reader.
int flock(int fd, int operation);
int fsync(int fd);
int fdatasync(int fd);
// Windows files take their folder's permissions.
int fchmod(int fd, mode_t mode);
int rename(const char* from, const char* to);
int unlink(const char* path);
ssize_t pread(int fd, void* buffer, size_t count, long long offset);
// Creates and opens the file `name_template` names, its six X before the
// last `suffix_length` characters made random.
int mkostemps(char* name_template, int suffix_length, int flags);
// Reads what a descriptor path names; fails (EINVAL) for any other path.
ssize_t readlink(const char* path, char* buffer, size_t size);
char* getcwd(char* buffer, size_t size);
unsigned long gettid();
// A lower priority (`value` > 0) for the calling thread, when `who` is it.
int setpriority(int which, id_t who, int value);

struct dirent {
    std::string d_name;
};
struct DIR;
DIR* opendir(const char* path);
dirent* readdir(DIR* folder);
int closedir(DIR* folder);

}  // namespace media
