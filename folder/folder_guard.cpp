// folder_guard.cpp: the working folder, remembered by its full path.
#include "folder/folder_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace folder {

namespace {

std::string remembered;

}  // namespace

void RememberWorkingFolder() {
    // Allocated to fit: a fixed buffer would fail on a deep folder. It fails
    // only when the folder is already gone, which the first click then tells.
    if (char* path = get_current_dir_name()) {
        remembered = path;
        std::free(path);
    }
}

parlaro::Result CheckWorkingFolder() {
    struct stat here;
    // A removed folder stays the working folder of the process, with no
    // links left: files can no longer be made in it.
    if (stat(".", &here) == 0 && here.st_nlink > 0) return parlaro::Result{};
    struct stat again;
    if (!remembered.empty() && stat(remembered.c_str(), &again) == 0 && S_ISDIR(again.st_mode) &&
        chdir(remembered.c_str()) == 0) {
        return parlaro::Result{};
    }
    return parlaro::Result::Failed(parlaro::Failure::Disk,
                                   "The working folder \"" + remembered +
                                       "\" is no longer there: make it again, with the two chimes "
                                       "in it, and try once more.");
}

}  // namespace folder
