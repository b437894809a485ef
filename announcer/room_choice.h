// room_choice.h: which rooms the next announcements go to, kept in the
// working folder (one room's name a line; none, or "all", for every room),
// so that each folder's operator keeps a choice of their own. The window's
// menu and `parlaro --rooms` set it; each page reads it.
#ifndef PARLARO_ANNOUNCER_ROOM_CHOICE_H
#define PARLARO_ANNOUNCER_ROOM_CHOICE_H

#include <string>
#include <vector>

namespace announcer {

inline constexpr char kChosenRoomsFile[] = "chosen-rooms.txt";

// "all" or "kitchen,shop" read into a choice (empty: every room).
std::vector<std::string> RoomsFromList(const std::string& list);
// The rooms chosen in the working folder; empty for every room.
std::vector<std::string> ChosenRooms();
// Keeps `rooms` as the working folder's choice (empty: every room); on
// failure, returns why in a sentence and leaves the choice as it was.
std::string ChooseRooms(const std::vector<std::string>& rooms);
// "all rooms" or "kitchen, shop": where the next announcement goes.
std::string RoomsShown(const std::vector<std::string>& rooms);

}  // namespace announcer

#endif  // PARLARO_ANNOUNCER_ROOM_CHOICE_H
