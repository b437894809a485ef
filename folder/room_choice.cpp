// room_choice.cpp: the working folder's choice of rooms, read and written.
#include "folder/room_choice.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "folder/small_file.h"

namespace folder {

namespace {

// Reads, checks and keeps the choice of rooms, where an empty vector stands for every room. A list
// from the command line and the stored file go through the same splitter, Names, with a comma or a
// newline as separator, and the names it keeps have passed CheckRoomNames; ChooseRooms checks
// again before it writes. The file is found by a relative name, so the process has to be in the
// working folder already.
const std::string kOneLine = "A room's name is one line of text: ";

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

parlaro::FailedResult Refused(const std::string& why) {
    return parlaro::Result::Failed(parlaro::Failure::Usage, why);
}

// The names of `text`, split at `separator` and trimmed; "all" among them
// is every room. Stops at the first name refused, so that a list of any
// length costs no more than kMostRooms names.
parlaro::ResultWith<std::vector<std::string>> Names(const std::string& text, char separator) {
    std::vector<std::string> rooms;
    std::set<std::string> seen;
    bool all = false;
    size_t from = 0;
    // `<=` lets the piece after the last separator be read; `from` then becomes size + 1 and ends
    // the loop. Empty pieces are skipped, so "kitchen,,shop," gives two rooms.
    while (from <= text.size()) {
        size_t to = text.find(separator, from);
        if (to == std::string::npos) to = text.size();
        std::string name = Trimmed(text.substr(from, to - from));
        from = to + 1;
        if (name.empty()) continue;
        if (name == "all") {
            // The scan goes on after "all", so a bad name later in the list is still refused.
            all = true;
            continue;
        }
        if (seen.count(name) != 0) continue;
        const parlaro::Result named = CheckRoomNames({name});
        if (!named.ok()) return Refused(named.error);
        rooms.push_back(name);
        seen.insert(name);
        // Repeats were skipped above, so it takes a 65th different name to get here;
        // CheckRoomNames is called for its message.
        if (rooms.size() > kMostRooms) return Refused(CheckRoomNames(rooms).error);
    }
    if (all) rooms.clear();
    return rooms;
}

}  // namespace

bool IsRoomName(const std::string& name) {
    if (name.empty() || name.size() > kRoomNameBytes) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, the bytes of a UTF-8 letter such as "ü" are negative and would
        // count as below 0x20 without the cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

parlaro::Result CheckRoomNames(const std::vector<std::string>& rooms) {
    if (rooms.size() > kMostRooms) {
        return Refused(kOneLine + "at most " + std::to_string(kMostRooms) +
                       " rooms are chosen at once.");
    }
    for (const std::string& name : rooms) {
        if (name.size() > kRoomNameBytes) {
            return Refused(kOneLine + "a name of " + std::to_string(name.size()) +
                           " bytes is longer than " + std::to_string(kRoomNameBytes) + ".");
        }
        if (!IsRoomName(name)) {
            return Refused(kOneLine + "no control characters, such as a line break.");
        }
    }
    return {};
}

parlaro::ResultWith<std::vector<std::string>> RoomsFromList(const std::string& list) {
    return Names(list, ',');
}

parlaro::ResultWith<std::vector<std::string>> ChosenRooms() {
    const parlaro::ResultWith<std::string> text = ReadSmallFile(kChosenRoomsFile, kChoiceFileBytes);
    // A Usage failure from the read is taken as no choice yet, which means every room.
    if (!text.ok() && text.failure == parlaro::Failure::Usage) return std::vector<std::string>{};
    if (!text.ok()) return parlaro::Result::Failed(parlaro::Failure::BadFile, text.error);
    // A hand-edited file may end its lines with "\r\n".
    std::string lines = text.value;
    // Removes just the "\r", which would otherwise stay on the name and be refused as a control
    // character.
    for (size_t at = 0; (at = lines.find("\r\n", at)) != std::string::npos;) lines.erase(at, 1);
    const auto rooms = Names(lines, '\n');
    if (!rooms.ok()) {
        // The fault lies in the file, not in what a caller asked, so the Usage failure from Names
        // becomes BadFile.
        return parlaro::Result::Failed(parlaro::Failure::BadFile,
                                       std::string(kChosenRoomsFile) + ": " + rooms.error);
    }
    return rooms;
}

// A short text file: written beside it and renamed over it, so a reader
// never meets half a choice.
parlaro::Result ChooseRooms(const std::vector<std::string>& rooms) {
    const parlaro::Result named = CheckRoomNames(rooms);
    if (!named.ok()) return named;
    std::string text = rooms.empty() ? "all\n" : "";
    for (const std::string& room : rooms) text += room + "\n";
    // Made in the same folder as the target, because rename replaces a file in one step only
    // within one filesystem.
    char pending[] = ".chosen-rooms-XXXXXX";
    const int fd = mkstemp(pending);
    bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Saved here because close may overwrite errno.
    const int error = errno;
    // close stands first so that the descriptor is closed even after a failed or short write; its
    // own failure counts too.
    if (fd >= 0) written = close(fd) == 0 && written;
    if (written && rename(pending, kChosenRoomsFile) == 0) return {};
    const std::string why = std::strerror(written ? errno : error);
    if (fd >= 0) unlink(pending);
    return parlaro::Result::Failed(parlaro::Failure::Disk,
                                   "The choice of rooms could not be kept: " + why + ".");
}

std::string RoomsShown(const std::vector<std::string>& rooms) {
    if (rooms.empty()) return "all rooms";
    std::string shown;
    for (const std::string& room : rooms) shown += (shown.empty() ? "" : ", ") + room;
    return shown;
}

}  // namespace folder
