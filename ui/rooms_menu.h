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

#endif  // PARLARO_UI_ROOMS_MENU_H
