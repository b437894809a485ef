// room_choice.cpp: the working folder's choice of rooms, read and written.
#include "announcer/room_choice.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace announcer {

namespace {

// Cuts blanks from both ends. The \r in the set lets a choice file with Windows line ends read the
// same: " shop \r" gives first 1 and last 4, so four characters are kept.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::vector<std::string> RoomsFromList(const std::string& list) {
    std::vector<std::string> rooms;
    std::istringstream names(list);
    for (std::string name; std::getline(names, name, ',');) {
        name = Trimmed(name);
        // "all" anywhere in the list outweighs the names beside it: "kitchen,all" gives the empty
        // choice, which means every room.
        if (name == "all") return {};
        // Empty parts, such as the one in "kitchen,,shop", and repeated names are skipped; the
        // order of first mention stays.
        if (!name.empty() && std::find(rooms.begin(), rooms.end(), name) == rooms.end()) {
            rooms.push_back(name);
        }
    }
    return rooms;
}

std::vector<std::string> ChosenRooms() {
    std::ifstream file(kChosenRoomsFile);
    std::string list;
    // Lines become one comma list, so both forms share a parser. A file that cannot be opened
    // gives no lines, hence every room.
    for (std::string line; std::getline(file, line);) list += line + ",";
    return RoomsFromList(list);
}

// A short text file: written beside it and renamed over it, so a reader
// never meets half a choice.
std::string ChooseRooms(const std::vector<std::string>& rooms) {
    std::string text = rooms.empty() ? "all\n" : "";
    for (const std::string& room : rooms) text += room + "\n";
    char pending[] = ".chosen-rooms-XXXXXX";
    const int fd = mkstemp(pending);
    bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Taken before close, which may set errno itself.
    const int error = errno;
    if (fd >= 0) written = close(fd) == 0 && written;
    if (written && rename(pending, kChosenRoomsFile) == 0) return "";
    // With `written` still true it was rename that failed, and errno is its own.
    const std::string why = std::strerror(written ? errno : error);
    if (fd >= 0) unlink(pending);
    return "The choice of rooms could not be kept: " + why + ".";
}

std::string RoomsShown(const std::vector<std::string>& rooms) {
    if (rooms.empty()) return "all rooms";
    std::string shown;
    for (const std::string& room : rooms) shown += (shown.empty() ? "" : ", ") + room;
    return shown;
}

}  // namespace announcer
