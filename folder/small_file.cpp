// small_file.cpp: a small regular file read whole, without ever waiting on
// what is not one.
#include "folder/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace folder {

namespace {

// What a name that is not a regular file's stands for, for the operator.
std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return " is a folder, not a regular file";
    if (S_ISFIFO(mode)) return " is a named pipe, not a regular file";
    if (S_ISSOCK(mode)) return " is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return " is a device, not a regular file";
    return " is not a regular file";
}

}  // namespace

parlaro::ResultWith<std::string> ReadSmallFile(const std::string& path, size_t limit) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer, for ever; on a regular file it changes nothing. O_NOCTTY: a
    // terminal under the name never becomes ours.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // A socket cannot be opened at all: what it is says more than why.
        struct stat status {};
        if (error != ENOENT && stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            return parlaro::Result::Failed(parlaro::Failure::BadFile,
                                           path + KindOf(status.st_mode));
        }
        return parlaro::Result::Failed(
            error == ENOENT ? parlaro::Failure::Usage : parlaro::Failure::BadFile,
            path + ": " + std::strerror(error));
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        const std::string why = std::strerror(errno);
        close(fd);
        return parlaro::Result::Failed(parlaro::Failure::BadFile, path + ": " + why);
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return parlaro::Result::Failed(parlaro::Failure::BadFile, path + KindOf(status.st_mode));
    }
    const std::string too_large = path + " is larger than " + std::to_string(limit) + " bytes";
    if (static_cast<unsigned long long>(status.st_size) > limit) {
        close(fd);
        return parlaro::Result::Failed(parlaro::Failure::BadFile, too_large);
    }
    // The file may grow while it is read: one byte past the limit tells.
    std::string text(limit + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t now = read(fd, &text[got], text.size() - got);
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) {
            const std::string why = std::strerror(errno);
            close(fd);
            return parlaro::Result::Failed(parlaro::Failure::BadFile, path + ": " + why);
        }
        if (now == 0) break;
        got += static_cast<size_t>(now);
    }
    close(fd);
    if (got > limit) return parlaro::Result::Failed(parlaro::Failure::BadFile, too_large);
    text.resize(got);
    return text;
}

}  // namespace folder
