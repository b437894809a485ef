// folder_address.h: where the working folder's socket is. In the user's own
// runtime folder, which no other user can enter: nobody can take the name
// first or answer in the running program's place. Without a usable one, an
// abstract name, which another user can take first but not hide: the peer
// check tells the stranger apart.
#ifndef PARLARO_FOLDER_FOLDER_ADDRESS_H
#define PARLARO_FOLDER_FOLDER_ADDRESS_H

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <string>

namespace folder {

struct FolderAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    // The socket's file and the lock beside it, held by the program that
    // works in the folder; both empty for an abstract name.
    std::string socketFile;
    std::string lockFile;

    bool abstract() const { return socketFile.empty(); }
};

// $XDG_RUNTIME_DIR (or, where it is not set, /run/user/UID) when it is a
// folder of this user's, closed to everyone else; empty otherwise.
std::string PrivateRuntimeFolder();

// The socket's address for the folder `folder`, as every start of this user
// works it out.
FolderAddress AddressOf(const struct stat& folder);

}  // namespace folder

#endif  // PARLARO_FOLDER_FOLDER_ADDRESS_H
