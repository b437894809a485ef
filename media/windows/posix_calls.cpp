// The POSIX calls of the media layer, made with Win32 (see posix_calls.h).
#include "posix_calls.h"

#include "wide_text.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace media {

namespace {

// Maps POSIX-style file calls onto Win32 handles: HandleOf finds the handle behind a C runtime
// descriptor, and DescriptorFor wraps a new handle in one. Win32 errors go through FailWith, which
// sets errno and gives the -1 that callers return. DescriptorOf recognises this prefix for open
// and readlink, so both can work from a file already open instead of its name. fstat and lstat
// share FillStatus, and mkostemps creates its file through open. A folder listing keeps its state
// in a DIR, from opendir through readdir to closedir.
constexpr char kDescriptorFolder[] = "/proc/self/fd/";

// errno for what Windows said last.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        // mkostemps tries another name on EEXIST alone, so both codes for a name already taken
        // must end here.
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_LOCK_VIOLATION:
        case ERROR_IO_PENDING:
            return EAGAIN;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED:
            return ENOSYS;
        default:
            return EIO;
    }
}

int FailWith(DWORD error) {
    errno = ErrnoOf(error);
    return -1;
}

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The descriptor a descriptor path names; -1 for any other path.
int DescriptorOf(const char* path) {
    const size_t folder = std::strlen(kDescriptorFolder);
    if (std::strncmp(path, kDescriptorFolder, folder) != 0 || path[folder] == '\0') return -1;
    int fd = 0;
    for (const char* digit = path + folder; *digit != '\0'; ++digit) {
        // Checked before multiplying, so fd cannot overflow: the largest value let through,
        // 214748363, grows to at most 2147483639, just under INT_MAX. A non-digit anywhere, as in
        // "3/x", makes it an ordinary path.
        if (*digit < '0' || *digit > '9' || fd > INT_MAX / 10 - 1) return -1;
        fd = fd * 10 + (*digit - '0');
    }
    return fd;
}

// Without FILE_SHARE_DELETE, renaming or unlinking a file that a descriptor still has open would
// fail with a sharing violation, told as EACCES.
const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD AccessFor(int flags) {
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
        case O_WRONLY:
            return GENERIC_WRITE;
        case O_RDWR:
            return GENERIC_READ | GENERIC_WRITE;
        default:
            return GENERIC_READ;
    }
}

// A C runtime descriptor for `handle`, in binary mode (its default is text).
int DescriptorFor(HANDLE handle, int flags) {
    // Callers pass the result of CreateFileW or ReOpenFile straight in, so GetLastError is read
    // here before another Win32 call can change it.
    if (handle == INVALID_HANDLE_VALUE) return FailWith(GetLastError());
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                   (flags & (O_WRONLY | O_RDWR)) == 0 ? _O_RDONLY : 0);
    // On success the descriptor owns the handle and closing it closes both. On failure the handle
    // still belongs to this function and would leak if not closed.
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
        return -1;
    }
    _setmode(fd, _O_BINARY);
    return fd;
}

void FillStatus(HANDLE handle, struct stat* status) {
    *status = {};
    switch (GetFileType(handle)) {
        // Devices and pipes have no index, size or write time to ask for: just the mode is set,
        // the rest stays zero.
        case FILE_TYPE_CHAR:
            status->st_mode = S_IFCHR;
            return;
        case FILE_TYPE_PIPE:
            status->st_mode = S_IFIFO;
            return;
        default:
            break;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) return;
    // Tested before the folder bit, because a link to a folder carries both attributes and would
    // otherwise be told as a plain folder.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        status->st_mode = S_IFLNK;
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status->st_mode = S_IFDIR;
    } else {
        status->st_mode = S_IFREG;
    }
    status->st_dev = information.dwVolumeSerialNumber;
    status->st_ino =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    status->st_size =
        (static_cast<long long>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    // Windows' file times count 100 ns from 1601.
    const long long ticks =
        (static_cast<long long>(information.ftLastWriteTime.dwHighDateTime) << 32) |
        information.ftLastWriteTime.dwLowDateTime;
    // Ten million ticks make a second, and 11644473600 seconds lie between 1601 and 1970. For
    // example, 116444736015000000 ticks give tv_sec 1 and tv_nsec 500000000.
    status->st_mtim.tv_sec = ticks / 10000000 - 11644473600LL;
    status->st_mtim.tv_nsec = ticks % 10000000 * 100;
}

std::wstring FinalPathOf(HANDLE handle) {
    wchar_t name[32768];
    const DWORD length =
        GetFinalPathNameByHandleW(handle, name, sizeof name / sizeof name[0], FILE_NAME_NORMALIZED);
    // When the buffer is too small the call returns the size it needs, not zero, so both cases
    // must be caught before `length` is used.
    if (length == 0 || length >= sizeof name / sizeof name[0]) return std::wstring();
    std::wstring path(name, length);
    // The call answers with a "\\?\" prefix: "\\?\C:\a.wav" becomes "C:\a.wav".
    if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
    return path;
}

}  // namespace

int open(const char* path, int flags) {
    const DWORD access = AccessFor(flags);
    const int fd = DescriptorOf(path);
    if (fd >= 0) {
        const HANDLE opened = HandleOf(fd);
        if (opened == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
        // ReOpenFile makes a new file object for the same file, so the two descriptors do not
        // share a position. The creation flags play no part on this path.
        return DescriptorFor(ReOpenFile(opened, access, kShareAll, 0), flags);
    }
    // Windows cannot flush a folder's entries: a replacement writes
    // through instead (rename below).
    if ((flags & O_DIRECTORY) != 0) {
        errno = EINVAL;
        return -1;
    }
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) != 0) {
        // O_EXCL wins over O_TRUNC: CREATE_NEW fails when the name exists, so an existing file is
        // never emptied by an exclusive create.
        disposition = (flags & O_EXCL) != 0    ? CREATE_NEW
                      : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS
                                               : OPEN_ALWAYS;
    } else if ((flags & O_TRUNC) != 0) {
        disposition = TRUNCATE_EXISTING;
    }
    // A folder opens for reading, as on Linux, so that fstat tells it.
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    // A link does not make the open fail: the descriptor then stands for the link itself, and
    // fstat reports S_IFLNK.
    if ((flags & O_NOFOLLOW) != 0) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    if (access == GENERIC_READ) attributes |= FILE_FLAG_BACKUP_SEMANTICS;
    return DescriptorFor(CreateFileW(WideText(path).c_str(), access, kShareAll, nullptr,
                                     disposition, attributes, nullptr),
                         flags);
}

int fstat(int fd, struct stat* status) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
    FillStatus(handle, status);
    return 0;
}

int lstat(const char* path, struct stat* status) {
    // Access 0 is enough to query attributes and needs no right to read the data. The two flags
    // let folders open and keep a link from being followed.
    const HANDLE handle =
        CreateFileW(WideText(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FailWith(GetLastError());
    FillStatus(handle, status);
    CloseHandle(handle);
    return 0;
}

int fcntl(int fd, int command, int /*value*/) {
    if (HandleOf(fd) == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
    if (command != F_GETFL && command != F_SETFL) {
        errno = EINVAL;
        return -1;
    }
    // F_GETFL also gives 0, whatever flags the descriptor was opened with.
    return 0;
}

int flock(int fd, int operation) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
    OVERLAPPED far_byte{};
    // The halves make offset 0x7FFFFFFFFFFFFFFE. Locking and unlocking must name the same one-byte
    // range, or the unlock fails.
    far_byte.Offset = 0xFFFFFFFE;
    far_byte.OffsetHigh = 0x7FFFFFFF;
    if ((operation & LOCK_UN) != 0) {
        return UnlockFileEx(handle, 0, 1, 0, &far_byte) ? 0 : FailWith(GetLastError());
    }
    DWORD how = (operation & LOCK_EX) != 0 ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    // Without LOCK_NB the call waits for the lock; with it, a lock held elsewhere comes back as
    // EAGAIN.
    if ((operation & LOCK_NB) != 0) how |= LOCKFILE_FAIL_IMMEDIATELY;
    return LockFileEx(handle, how, 0, 1, 0, &far_byte) ? 0 : FailWith(GetLastError());
}

int fsync(int fd) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
    // FlushFileBuffers needs a handle with write access, so a descriptor opened read-only fails
    // here with EACCES.
    return FlushFileBuffers(handle) ? 0 : FailWith(GetLastError());
}

int fdatasync(int fd) {
    return fsync(fd);
}

int fchmod(int fd, mode_t /*mode*/) {
    return HandleOf(fd) == INVALID_HANDLE_VALUE ? FailWith(ERROR_INVALID_HANDLE) : 0;
}

int rename(const char* from, const char* to) {
    // Copying is not allowed by these flags, so a move to another volume fails with EXDEV instead
    // of becoming a slow copy that could stop halfway.
    return MoveFileExW(WideText(from).c_str(), WideText(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : FailWith(GetLastError());
}

int unlink(const char* path) {
    return DeleteFileW(WideText(path).c_str()) ? 0 : FailWith(GetLastError());
}

ssize_t pread(int fd, void* buffer, size_t count, long long offset) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) return FailWith(ERROR_INVALID_HANDLE);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // ReadFile takes a 32-bit count; a plain cast would turn 4 GiB into 0, which looks like the
    // end of the file. Reads stop at 1 GiB, so callers must accept a short count.
    const DWORD asked = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
    if (!ReadFile(handle, buffer, asked, &got, &at)) {
        const DWORD error = GetLastError();
        // A read at an explicit offset past the end fails with ERROR_HANDLE_EOF, where POSIX
        // returns 0.
        return error == ERROR_HANDLE_EOF ? 0 : FailWith(error);
    }
    return static_cast<ssize_t>(got);
}

int mkostemps(char* name_template, int suffix_length, int flags) {
    const size_t length = std::strlen(name_template);
    const size_t random = 6;
    if (suffix_length < 0 || length < random + static_cast<size_t>(suffix_length)) {
        errno = EINVAL;
        return -1;
    }
    // For "take.XXXXXX.wav" with suffix_length 4, the length is 15 and the X start at 15 - 4 - 6 =
    // 5.
    char* const middle = name_template + length - suffix_length - random;
    if (std::string(middle, random) != "XXXXXX") {
        errno = EINVAL;
        return -1;
    }
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    // sizeof counts the terminator: 63 - 2 = 61 is the index of the last letter, and the range
    // includes both ends.
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int tries = 0; tries < 100; ++tries) {
        for (size_t letter = 0; letter < random; ++letter) middle[letter] = kLetters[pick(source)];
        const int fd = open(name_template, O_RDWR | O_CREAT | O_EXCL | flags);
        // O_EXCL makes a taken name fail with EEXIST, the one error worth another try. On success
        // the caller's buffer holds the name created.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
    const int fd = DescriptorOf(path);
    const HANDLE handle = fd < 0 ? INVALID_HANDLE_VALUE : HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EINVAL;
        return -1;
    }
    const std::string name = Utf8Text(FinalPathOf(handle));
    if (name.empty()) return FailWith(GetLastError());
    // No terminator is written and a longer name is cut, so a result equal to `size` may be
    // incomplete.
    const size_t length = std::min(size, name.size());
    std::memcpy(buffer, name.data(), length);
    return static_cast<ssize_t>(length);
}

char* getcwd(char* buffer, size_t size) {
    wchar_t folder[32768];
    const DWORD length = GetCurrentDirectoryW(sizeof folder / sizeof folder[0], folder);
    if (length == 0 || length >= sizeof folder / sizeof folder[0]) {
        FailWith(GetLastError());
        return nullptr;
    }
    const std::string name = Utf8Text(std::wstring(folder, length));
    // The terminator needs room too: a name of 10 bytes takes a buffer of 11.
    if (name.size() + 1 > size) {
        errno = ERANGE;
        return nullptr;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return buffer;
}

unsigned long gettid() {
    return GetCurrentThreadId();
}

int setpriority(int /*which*/, id_t who, int value) {
    if (who != GetCurrentThreadId()) {
        errno = EPERM;
        return -1;
    }
    // There are just two steps: 1 and 19 both lower the thread alike, and zero or less puts it
    // back to normal.
    const int priority = value > 0 ? THREAD_PRIORITY_BELOW_NORMAL : THREAD_PRIORITY_NORMAL;
    return SetThreadPriority(GetCurrentThread(), priority) ? 0 : FailWith(GetLastError());
}

struct DIR {
    HANDLE search = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found{};
    // FindFirstFileW already delivers an entry, so this tells readdir to hand that one out before
    // asking for the next.
    bool first = true;
    dirent entry;
};

DIR* opendir(const char* path) {
    auto folder = std::make_unique<DIR>();
    folder->search = FindFirstFileW((WideText(path) + L"\\*").c_str(), &folder->found);
    if (folder->search == INVALID_HANDLE_VALUE) {
        FailWith(GetLastError());
        return nullptr;
    }
    return folder.release();
}

dirent* readdir(DIR* folder) {
    if (!folder->first && !FindNextFileW(folder->search, &folder->found)) return nullptr;
    folder->first = false;
    folder->entry.d_name = Utf8Text(folder->found.cFileName);
    // The entry lives in the DIR: the next readdir overwrites it and closedir frees it.
    return &folder->entry;
}

int closedir(DIR* folder) {
    // A search handle is closed with FindClose, not CloseHandle.
    FindClose(folder->search);
    delete folder;
    return 0;
}

}  // namespace media
