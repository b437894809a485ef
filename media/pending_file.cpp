// Atomic replacement of a file through a locked temporary file beside it.
#include "internal/pending_file.h"

#include "internal/file_name.h"
#include "internal/posix_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace media {

namespace {

// Temporary files are ".parlaro-XXXXXX.tmp", the middle random (mkostemps),
// so no name can be guessed in advance.
constexpr char kTempPrefix[] = ".parlaro-";
constexpr char kTempSuffix[] = ".tmp";
// How often a temporary file is made again when a sweep in another process
// took it before it was locked; far more than two programs ever race for.
constexpr int kCreateTries = 16;

std::string Reason(int error_number) {
    return std::strerror(error_number);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Names that temporary files of this program have had: the current one, and
// those of earlier versions (recordings and preset copies), so that an update
// still sweeps what an old version left.
bool IsTemporaryName(const std::string& name) {
    auto starts = [&name](const char* text) { return name.rfind(text, 0) == 0; };
    auto ends = [&name](const std::string& text) {
        return name.size() >= text.size() &&
               name.compare(name.size() - text.size(), text.size(), text) == 0;
    };
    const size_t random = 6;
    if (starts(kTempPrefix) && ends(kTempSuffix) &&
        name.size() == std::strlen(kTempPrefix) + random + std::strlen(kTempSuffix)) {
        return true;
    }
    if (starts(".parlaro-recording-") && ends(".wav")) return true;
    // ".N_preset.wav.XXXXXX"
    const std::string preset = "_preset.wav.";
    return name.size() == 2 + preset.size() + random && name[0] == '.' && name[1] >= '0' &&
           name[1] <= '8' && name.compare(2, preset.size(), preset) == 0;
}

// The permissions a new file gets, as for any file the program writes: 0666
// less the process's umask, read without changing it (umask() would race with
// files being made on other threads).
mode_t NewFileMode() {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<mode_t>(std::strtol(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return static_cast<mode_t>(0666 & ~mask);
}

// File systems without locks (some network and FUSE ones) say so with these:
// the file is then simply not locked, and no sweep ever takes it, since a
// sweep removes only files it could lock itself.
bool LocksUnsupported(int error_number) {
    return error_number == ENOLCK || error_number == EOPNOTSUPP || error_number == ENOSYS ||
           error_number == EINVAL;
}

bool SameFile(int fd, const std::string& path) {
    struct stat by_fd, by_name;
    return fstat(fd, &by_fd) == 0 && lstat(path.c_str(), &by_name) == 0 &&
           by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev;
}

// Best effort: the rename is done and the file itself is on disk; a folder
// that cannot be flushed only leaves the rename to the system's next flush.
void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    static_cast<void>(fsync(fd));
    close(fd);
}

parlaro::Result NotWritten(const std::string& target, int error_number) {
    return parlaro::Result::Failed(
        parlaro::Failure::Disk,
        QuotedFileName(target) + " could not be written: " + Reason(error_number) + ".");
}

// Copies everything from `in` (from its start) to `out`, on its way to
// `target`. A full disk first shows as a short write: write on until every
// byte is down or the system says why not.
parlaro::Result CopyAll(int in, int out, const std::string& target) {
    std::vector<char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(in, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return NotWritten(target, errno);
        if (got == 0) return parlaro::Result{};
        for (ssize_t written = 0; written < got;) {
            const ssize_t now = write(out, buffer.data() + written, got - written);
            if (now < 0 && errno == EINTR) continue;
            if (now < 0) return NotWritten(target, errno);
            written += now;
        }
        offset += got;
    }
}

}  // namespace

parlaro::ResultWith<std::unique_ptr<PendingFile>> PendingFile::Create(const std::string& folder) {
    const std::string where = folder.empty() ? "." : folder;
    for (int tries = 0; tries < kCreateTries; ++tries) {
        std::string name = where + "/" + kTempPrefix + "XXXXXX" + kTempSuffix;
        const int fd =
            mkostemps(name.data(), static_cast<int>(std::strlen(kTempSuffix)), O_CLOEXEC);
        if (fd < 0) break;
        if (flock(fd, LOCK_EX) != 0 && !LocksUnsupported(errno)) {
            const int saved = errno;
            unlink(name.c_str());
            close(fd);
            errno = saved;
            break;
        }
        // A sweep in another process may have taken the file between its
        // creation and our lock: then make another.
        if (SameFile(fd, name)) {
            std::unique_ptr<PendingFile> file(new PendingFile);
            file->path_ = name;
            file->fd_ = fd;
            return file;
        }
        close(fd);
        errno = EAGAIN;
    }
    return parlaro::Result::Failed(
        parlaro::Failure::Disk, "A file cannot be written in the folder " + QuotedFileName(where) +
                                    ": " + Reason(errno) + ".");
}

PendingFile::~PendingFile() {
    Discard();
}

void PendingFile::Discard() {
    if (fd_ < 0) return;
    // One that cannot be removed now is swept as a leftover later.
    if (!committed_) static_cast<void>(unlink(path_.c_str()));
    ForgetDescriptor(fd_);
    close(fd_);  // drops the lock last of all
    fd_ = -1;
}

parlaro::Result PendingFile::CommitTo(const std::string& target) {
    auto fail = [this, &target](int error_number) {
        Discard();
        return NotWritten(target, error_number);
    };
    if (fd_ < 0 || committed_) return fail(EBADF);
    if (fchmod(fd_, NewFileMode()) != 0 || fsync(fd_) != 0) return fail(errno);
    if (rename(path_.c_str(), target.c_str()) == 0) {
        committed_ = true;
        path_ = target;
        SyncFolder(FolderOf(target));
        return parlaro::Result{};
    }
    if (errno != EXDEV) return fail(errno);
    // The target lies on another file system: copy beside it first, so the
    // replacement stays one step there too.
    parlaro::ResultWith<std::unique_ptr<PendingFile>> created = Create(FolderOf(target));
    if (!created.ok()) {
        Discard();
        return created;
    }
    PendingFile& beside = *created.value;
    const parlaro::Result copied = CopyAll(fd_, beside.fd_, target);
    if (!copied.ok()) {
        Discard();
        return copied;
    }
    const parlaro::Result moved = beside.CommitTo(target);
    Discard();
    if (!moved.ok()) return moved;
    // Keep the copy open instead: that is what was committed.
    std::swap(fd_, beside.fd_);
    path_ = target;
    committed_ = true;
    return moved;
}

std::string PendingFile::CommittedPath() const {
    if (!committed_ || fd_ < 0) return "";
    return DescriptorPath(fd_, path_);
}

int RemoveLeftoverFiles(const std::string& folder) {
    const std::string where = folder.empty() ? "." : folder;
    DIR* dir = opendir(where.c_str());
    if (dir == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsTemporaryName(name)) continue;
        const std::string path = where + "/" + name;
        // O_NOFOLLOW: a symbolic link under such a name is not ours; it is
        // removed as a name below, never opened.
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            struct stat link;
            if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
                unlink(path.c_str()) == 0) {
                ++removed;
            }
            continue;
        }
        // The lock of a writer dies with its process: a file we can lock has
        // no writer any more.
        struct stat by_fd;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &by_fd) == 0 && S_ISREG(by_fd.st_mode) &&
            SameFile(fd, path) && unlink(path.c_str()) == 0) {
            ++removed;
        }
        close(fd);
    }
    closedir(dir);
    return removed;
}

parlaro::Result ReplaceWithCopy(const std::string& source, const std::string& target) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return parlaro::Result::Failed(
            parlaro::Failure::BadFile,
            QuotedFileName(source) + " cannot be read: " + Reason(errno) + ".");
    }
    parlaro::ResultWith<std::unique_ptr<PendingFile>> copy = PendingFile::Create(FolderOf(target));
    parlaro::Result result = copy;
    if (copy.ok()) {
        result = CopyAll(in, copy.value->fd(), target);
        if (result.ok()) result = copy.value->CommitTo(target);
    }
    close(in);
    return result;
}

}  // namespace media
