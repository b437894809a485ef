// folder_address.cpp: the working folder's socket named after the folder,
// in the private runtime folder when there is one.
#include "folder/folder_address.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace folder {

std::string PrivateRuntimeFolder() {
    const char* set = std::getenv("XDG_RUNTIME_DIR");
    // A script from cron or a bare login shell may lack the variable while
    // the window has it: the folder logind makes for the user is the same.
    const std::string runtime =
        set != nullptr ? std::string(set) : "/run/user/" + std::to_string(getuid());
    if (runtime.empty() || runtime[0] != '/') return "";
    struct stat place;
    if (stat(runtime.c_str(), &place) != 0 || !S_ISDIR(place.st_mode)) return "";
    // Another user's folder, or one others may write in, would let them
    // put their own socket where this program looks.
    if (place.st_uid != getuid() || (place.st_mode & (S_IRWXG | S_IRWXO)) != 0) return "";
    return runtime;
}

FolderAddress AddressOf(const struct stat& folder) {
    const std::string folderName =
        std::to_string(folder.st_dev) + "-" + std::to_string(folder.st_ino);
    FolderAddress at;
    at.address.sun_family = AF_UNIX;
    const std::string runtime = PrivateRuntimeFolder();
    const std::string file = runtime + "/parlaro-" + folderName + ".socket";
    if (!runtime.empty() && file.size() < sizeof at.address.sun_path) {
        at.socketFile = file;
        at.lockFile = runtime + "/parlaro-" + folderName + ".lock";
        std::memcpy(at.address.sun_path, file.c_str(), file.size() + 1);
        at.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + file.size() + 1);
        return at;
    }
    // Abstract: no file, and named after the user too, as other users share it.
    const std::string name = "parlaro-" + std::to_string(getuid()) + "-" + folderName;
    std::memcpy(at.address.sun_path + 1, name.data(), name.size());
    at.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return at;
}

}  // namespace folder
