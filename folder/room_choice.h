// room_choice.h: which rooms the next announcements go to, kept in the
// working folder (one room's name a line; none, or "all", for every room),
// so that each folder's operator keeps a choice of their own. The window's
// menu and `parlaro --rooms` set it; each page reads it.
#ifndef PARLARO_FOLDER_ROOM_CHOICE_H
#define PARLARO_FOLDER_ROOM_CHOICE_H

#include <cstddef>
#include <string>
#include <vector>

#include "parlaro/result.h"

namespace folder {

inline constexpr char kChosenRoomsFile[] = "chosen-rooms.txt";

// A room's name is one line of text of at most this many bytes, and a
// choice names at most this many rooms: the choice is kept one name a line,
// is read before every announcement, and is shown in the window's menu.
inline constexpr size_t kRoomNameBytes = 200;
inline constexpr size_t kMostRooms = 64;
// The choice's file is never read past this (64 names of 200 bytes fit).
inline constexpr size_t kChoiceFileBytes = 16 * 1024;

// Whether `name` may be a room's name: not empty, no control characters,
// at most kRoomNameBytes.
bool IsRoomName(const std::string& name);
// Whether `rooms` may be chosen; if not, why not, in a sentence (Failure::Usage).
parlaro::Result CheckRoomNames(const std::vector<std::string>& rooms);

// "all" or "kitchen,shop" read into a choice (empty: every room); names
// that no room may have, or too many, are refused (Failure::Usage).
parlaro::ResultWith<std::vector<std::string>> RoomsFromList(const std::string& list);
// The rooms chosen in the working folder; empty for every room, also when
// there is no choice yet. A choice that cannot be read (not a regular file,
// too large, a name no room may have) fails with why, in a sentence.
parlaro::ResultWith<std::vector<std::string>> ChosenRooms();
// Keeps `rooms` as the working folder's choice (empty: every room); on
// failure, says why in a sentence and leaves the choice as it was (Usage:
// names no room may have; Disk: the file cannot be written).
parlaro::Result ChooseRooms(const std::vector<std::string>& rooms);
// "all rooms" or "kitchen, shop": where the next announcement goes.
std::string RoomsShown(const std::vector<std::string>& rooms);

}  // namespace folder

#endif  // PARLARO_FOLDER_ROOM_CHOICE_H
