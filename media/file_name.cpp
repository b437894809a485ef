// The operator's name for a file that a sentence mentions, and the
// descriptor paths the media layer reads files through.
#include "internal/file_name.h"

#include "internal/posix_calls.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

namespace media {

namespace {

constexpr std::string_view kDescriptorFolders[] = {"/proc/self/fd/", "/dev/fd/"};
// A descriptor path may name another (a saved recording opened again to be
// played); a few steps lead to a real name.
constexpr int kMostSteps = 4;

std::mutex names_mutex;

// Descriptor to the name it was opened by. Never destroyed: files held in
// static objects are closed after static destruction has begun.
std::map<int, std::string>& Names() {
    static auto* names = new std::map<int, std::string>;
    return *names;
}

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The descriptor a descriptor path reads; -1 for any other path.
int DescriptorOf(const std::string& path) {
    for (const std::string_view folder : kDescriptorFolders) {
        if (!StartsWith(path, folder) || path.size() == folder.size()) continue;
        const std::string number = path.substr(folder.size());
        if (number.find_first_not_of("0123456789") != std::string::npos) return -1;
        return std::atoi(number.c_str());
    }
    return -1;
}

// The file a descriptor path reads, by the name the system keeps for it;
// empty for one no longer open, and for sockets and pipes, which have none.
std::string FileBehind(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0 || target[0] != '/') return "";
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

std::string OperatorsName(std::string path) {
    for (int step = 0; step < kMostSteps; ++step) {
        const int fd = DescriptorOf(path);
        if (fd < 0) return path;
        std::lock_guard<std::mutex> lock(names_mutex);
        const auto found = Names().find(fd);
        if (found == Names().end()) break;
        path = found->second;
    }
    if (DescriptorOf(path) < 0) return path;
    const std::string file = FileBehind(path);
    return file.empty() ? "" : InWorkingFolder(file);
}

}  // namespace

std::string DescriptorPath(int fd, const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(names_mutex);
        Names()[fd] = name;
    }
    return std::string(kDescriptorFolders[0]) + std::to_string(fd);
}

void ForgetDescriptor(int fd) {
    std::lock_guard<std::mutex> lock(names_mutex);
    Names().erase(fd);
}

std::string QuotedFileName(const std::string& path) {
    if (DescriptorOf(path) < 0) return "\"" + path + "\"";
    const int reason = errno;
    const std::string name = OperatorsName(path);
    errno = reason;
    return name.empty() ? "an unnamed file" : "\"" + name + "\"";
}

}  // namespace media
