// A recording on its way to disk: a uniquely named temporary WAVE file that
// replaces its target atomically once complete.
#include "media/recording_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace media {

namespace {

// Temporary files start with this and end with kTempSuffix; the middle is
// random (mkstemps), so no name can be guessed in advance.
constexpr char kTempPrefix[] = ".parlaro-recording-";
constexpr char kTempSuffix[] = ".wav";

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string SystemReason(int error_number) {
    return std::strerror(error_number);
}

// The permissions a newly created file gets, as for any other file the
// program writes (mkstemps makes files readable by their owner only).
mode_t NewFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(022);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// Creates and locks a fresh temporary file in `folder`. Returns its
// descriptor, or -1 with errno set.
int CreateLockedTemp(const std::string& folder, std::string* path) {
    for (;;) {
        std::string name = folder + "/" + kTempPrefix + "XXXXXX" + kTempSuffix;
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        const int fd = mkstemps(buffer.data(), static_cast<int>(std::strlen(kTempSuffix)));
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX) != 0) {
            const int saved = errno;
            unlink(buffer.data());
            close(fd);
            errno = saved;
            return -1;
        }
        // A leftover sweep in another process may have taken the file between
        // its creation and our lock and removed it: then start again.
        struct stat by_fd, by_name;
        if (fstat(fd, &by_fd) == 0 && stat(buffer.data(), &by_name) == 0 &&
            by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev) {
            *path = buffer.data();
            return fd;
        }
        close(fd);
    }
}

bool SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Copies the completed file behind `from_fd` into a new temporary file in
// `folder`, flushed to disk. Returns the new file's descriptor (locked) or -1.
int CopyToTempIn(int from_fd, const std::string& folder, std::string* copy_path) {
    const int to_fd = CreateLockedTemp(folder, copy_path);
    if (to_fd < 0) return -1;
    std::vector<char> chunk(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(from_fd, chunk.data(), chunk.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0 && fsync(to_fd) == 0) return to_fd;
            break;
        }
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = write(to_fd, chunk.data() + done, got - done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) break;
            done += put;
        }
        if (done < got) break;
        offset += got;
    }
    const int saved = errno;
    unlink(copy_path->c_str());
    close(to_fd);
    errno = saved;
    return -1;
}

}  // namespace

std::unique_ptr<RecordingFile> RecordingFile::Create(const std::string& folder,
                                                     const SampleLayout& layout,
                                                     std::string* error) {
    std::unique_ptr<RecordingFile> file(new RecordingFile);
    file->layout_ = layout;
    const std::string where = folder.empty() ? "." : folder;
    file->fd_ = CreateLockedTemp(where, &file->path_);
    if (file->fd_ < 0) {
        *error = "A recording cannot be written in the folder \"" + where +
                 "\": " + SystemReason(errno) + ".";
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = layout.rate;
    info.channels = layout.channels;
    const int subformat = layout.bits == 8    ? SF_FORMAT_PCM_U8
                          : layout.bits == 16 ? SF_FORMAT_PCM_16
                                              : SF_FORMAT_PCM_32;
    info.format = SF_FORMAT_WAV | subformat;
    file->sound_ = sf_open_fd(file->fd_, SFM_WRITE, &info, SF_FALSE);
    if (file->sound_ == nullptr) {
        *error =
            std::string("The recording file could not be started: ") + sf_strerror(nullptr) + ".";
        return nullptr;  // the destructor removes the temporary file
    }
    return file;
}

RecordingFile::~RecordingFile() {
    Discard();
}

void RecordingFile::Discard() {
    if (sound_ != nullptr) sf_close(sound_);
    sound_ = nullptr;
    if (fd_ >= 0) {
        unlink(path_.c_str());
        close(fd_);
        fd_ = -1;
    }
}

bool RecordingFile::Append(const void* samples, size_t bytes) {
    if (sound_ == nullptr || !write_error_.empty()) return false;
    const int sample_bytes = CaptureSampleBits(layout_) / 8;
    const sf_count_t items = static_cast<sf_count_t>(bytes / sample_bytes);
    const sf_count_t written =
        sample_bytes == 2 ? sf_write_short(sound_, static_cast<const short*>(samples), items)
                          : sf_write_int(sound_, static_cast<const int*>(samples), items);
    frames_ += written / layout_.channels;
    if (written != items) {
        write_error_ =
            std::string("The recording could not be written to disk: ") + sf_strerror(sound_) + ".";
        return false;
    }
    return true;
}

std::string RecordingFile::CommitTo(const std::string& target) {
    if (fd_ < 0) return "The recording is no longer there.";
    std::string failure = write_error_;
    // Closing writes the final header: the lengths in it are now right.
    if (sf_close(sound_) != 0 && failure.empty()) {
        failure = "The recording could not be completed on disk.";
    }
    sound_ = nullptr;
    if (failure.empty() && (fchmod(fd_, NewFileMode()) != 0 || fsync(fd_) != 0)) {
        failure = "The recording could not be written to disk: " + SystemReason(errno) + ".";
    }
    if (!failure.empty()) {
        Discard();
        return failure;
    }

    const std::string target_folder = FolderOf(target);
    if (rename(path_.c_str(), target.c_str()) == 0) {
        close(fd_);
        fd_ = -1;
        SyncFolder(target_folder);
        return "";
    }
    if (errno != EXDEV) {
        failure =
            "The recording could not be saved as \"" + target + "\": " + SystemReason(errno) + ".";
        Discard();
        return failure;
    }
    // The target lies on another file system: copy into a temporary file
    // beside it first, so the replacement stays atomic there too.
    std::string copy_path;
    const int copy_fd = CopyToTempIn(fd_, target_folder, &copy_path);
    if (copy_fd < 0 || fchmod(copy_fd, NewFileMode()) != 0 ||
        rename(copy_path.c_str(), target.c_str()) != 0) {
        failure =
            "The recording could not be saved as \"" + target + "\": " + SystemReason(errno) + ".";
        if (copy_fd >= 0) {
            unlink(copy_path.c_str());
            close(copy_fd);
        }
        Discard();
        return failure;
    }
    close(copy_fd);
    SyncFolder(target_folder);
    Discard();
    return "";
}

void RecordingFile::RemoveLeftovers(const std::string& folder) {
    const std::string where = folder.empty() ? "." : folder;
    DIR* dir = opendir(where.c_str());
    if (dir == nullptr) return;
    const size_t prefix_length = std::strlen(kTempPrefix);
    const size_t suffix_length = std::strlen(kTempSuffix);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix_length + suffix_length ||
            name.compare(0, prefix_length, kTempPrefix) != 0 ||
            name.compare(name.size() - suffix_length, suffix_length, kTempSuffix) != 0) {
            continue;
        }
        const std::string path = where + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        // The lock of a recorder dies with its process: a file we can lock
        // has no recorder any more.
        struct stat by_fd, by_name;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &by_fd) == 0 && S_ISREG(by_fd.st_mode) &&
            lstat(path.c_str(), &by_name) == 0 && by_fd.st_ino == by_name.st_ino &&
            by_fd.st_dev == by_name.st_dev) {
            unlink(path.c_str());
        }
        close(fd);
    }
    closedir(dir);
}

}  // namespace media
