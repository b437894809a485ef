// The operator's name for a file that a sentence mentions.
#include "internal/file_name.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

namespace media {

namespace {

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool IsDescriptorPath(const std::string& path) {
    return StartsWith(path, "/proc/self/fd/") || StartsWith(path, "/dev/fd/");
}

// The file a descriptor path reads, by the name it had when it was opened;
// empty when the descriptor is no longer open. Sockets and pipes have no
// name to give.
std::string FileBehind(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return "";
    std::string name(target, static_cast<size_t>(length));
    // A file replaced or removed since it was opened.
    constexpr std::string_view kGone = " (deleted)";
    if (EndsWith(name, kGone)) name.resize(name.size() - kGone.size());
    return name;
}

std::string InWorkingFolder(const std::string& name) {
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) == nullptr) return name;
    const std::string inside = std::string(folder) + "/";
    return StartsWith(name, inside) ? name.substr(inside.size()) : name;
}

}  // namespace

std::string QuotedFileName(const std::string& path) {
    if (!IsDescriptorPath(path)) return "\"" + path + "\"";
    const int reason = errno;
    const std::string file = FileBehind(path);
    const std::string named =
        file.empty() || file[0] != '/' ? "an unnamed file" : "\"" + InWorkingFolder(file) + "\"";
    errno = reason;
    return named;
}

}  // namespace media
