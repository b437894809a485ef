// working_folder.cpp: the working folder made, checked and entered at start.
#include "folder/working_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace folder {

namespace {

parlaro::Result Refused(const std::string& sentence) {
    return parlaro::Result::Failed(parlaro::Failure::Disk, sentence);
}

// Whether a file can be made in `folder`, called `named` in the sentence.
// Permissions alone do not tell (a read-only file system, root), so a file
// is made.
parlaro::Result CheckWritable(const std::string& folder, const std::string& named) {
    std::string probe = folder + "/.parlaro-write-check-XXXXXX";
    const int file = mkstemp(probe.data());
    if (file < 0) return Refused(named + " cannot be written: " + std::strerror(errno) + ".");
    close(file);
    // A probe left behind is a small hidden file, no reason to refuse the folder.
    unlink(probe.c_str());
    return parlaro::Result{};
}

}  // namespace

parlaro::Result EnterWorkingFolder() {
    const char* chosen = std::getenv("PARLARO_FOLDER");
    if (chosen == nullptr) return parlaro::Result{};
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
    const parlaro::Result writable = CheckWritable(folder, named);
    if (!writable.ok()) return writable;
    if (chdir(folder.c_str()) != 0) {
        return Refused(named + " cannot be entered: " + std::strerror(errno) + ".");
    }
    return parlaro::Result{};
}

}  // namespace folder
