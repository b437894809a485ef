// rooms_menu.h: the window's right-click menu that chooses where the next
// announcements go when Snapcast carries them to rooms: "All rooms" and
// each room, the chosen ones ticked. With no Snapcast answering on this
// machine there is no menu, and the window is as it always was.
#ifndef PARLARO_UI_ROOMS_MENU_H
#define PARLARO_UI_ROOMS_MENU_H

#include <string>
#include <vector>

class wxWindow;

// Shows the menu over `window` and keeps what the operator picks as the
// working folder's choice.
void ShowRoomsMenu(wxWindow* window);

// The choice after the operator picks `picked` ("" for "All rooms") from a
// menu that showed `chosen` ticked: a room is ticked or unticked; none left
// is every room.
std::vector<std::string> ChoiceAfterPick(const std::vector<std::string>& chosen,
                                         const std::string& picked);

// The rooms the menu lists, from Snapcast's `known` and the `chosen` ones:
// the known in Snapcast's order, the chosen always among them, then the
// chosen that Snapcast no longer knows; folder::kMostRooms at most, and
// no name that no room may have (room_choice.h).
std::vector<std::string> RoomsListed(const std::vector<std::string>& known,
                                     const std::vector<std::string>& chosen);

#endif  // PARLARO_UI_ROOMS_MENU_H
