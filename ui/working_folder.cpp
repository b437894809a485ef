// working_folder.cpp: the working folder made, checked and entered at start.
#include "ui/working_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Why no file can be made in `folder`, or "" when one can. Permissions
// alone do not tell (a read-only file system, root), so a file is made.
std::string WhyNotWritable(const std::string& folder) {
    std::string probe = folder + "/.parlaro-write-check-XXXXXX";
    const int file = mkstemp(probe.data());
    if (file < 0) return std::strerror(errno);
    close(file);
    unlink(probe.c_str());
    return "";
}

media::Result Refused(const std::string& sentence) {
    return media::Result::Failed(media::Failure::Disk, sentence);
}

}  // namespace

media::Result EnterWorkingFolder() {
    const char* chosen = std::getenv("PARLARO_FOLDER");
    if (chosen == nullptr) return media::Result{};
    const std::string folder = chosen;
    if (folder.empty()) {
        // parlaro-launcher passes an empty choice when it had nothing to go by.
        return Refused(
            "Parlaro has no working folder: HOME is not set, and neither PARLARO_FOLDER "
            "nor XDG_DATA_HOME names one.");
    }
    const std::string named = "The working folder \"" + folder + "\"";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return Refused(named + " could not be made: " + error.message() + ".");
    if (!std::filesystem::is_directory(folder, error)) {
        return Refused(named + " could not be made: " + std::strerror(ENOTDIR) + ".");
    }
    const std::string why = WhyNotWritable(folder);
    if (!why.empty()) return Refused(named + " cannot be written: " + why + ".");
    if (chdir(folder.c_str()) != 0) {
        return Refused(named + " cannot be entered: " + std::strerror(errno) + ".");
    }
    return media::Result{};
}
