// rooms_menu.cpp: the right-click menu of rooms.
#include "ui/rooms_menu.h"

#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/window.h>

#include <algorithm>

#include "announcer/room_choice.h"
#include "announcer/rooms_paging.h"
#include "ui/message_box.h"

std::vector<std::string> ChoiceAfterPick(const std::vector<std::string>& chosen,
                                         const std::string& picked) {
    if (picked.empty()) return {};
    std::vector<std::string> choice = chosen;
    const auto at = std::find(choice.begin(), choice.end(), picked);
    if (at == choice.end()) {
        choice.push_back(picked);
    } else {
        choice.erase(at);
    }
    return choice;
}

void ShowRoomsMenu(wxWindow* window) {
    const std::vector<std::string> known = announcer::KnownRooms();
    if (known.empty()) return;
    const std::vector<std::string> chosen = announcer::ChosenRooms();
    // A chosen room that has gone away stays in the menu, ticked: the
    // operator sees where the next announcement was meant to go.
    std::vector<std::string> shown = known;
    for (const std::string& room : chosen) {
        if (std::find(shown.begin(), shown.end(), room) == shown.end()) shown.push_back(room);
    }
    wxMenu menu;
    menu.AppendCheckItem(wxID_HIGHEST + 1, _("All rooms"))->Check(chosen.empty());
    menu.AppendSeparator();
    for (size_t i = 0; i < shown.size(); ++i) {
        const bool ticked = std::find(chosen.begin(), chosen.end(), shown[i]) != chosen.end();
        menu.AppendCheckItem(wxID_HIGHEST + 2 + static_cast<int>(i), wxString::FromUTF8(shown[i]))
            ->Check(ticked);
    }
    const int picked = window->GetPopupMenuSelectionFromUser(menu);
    if (picked == wxID_NONE) return;
    const size_t room = static_cast<size_t>(picked - wxID_HIGHEST - 2);
    const std::string failed = announcer::ChooseRooms(
        ChoiceAfterPick(chosen, picked == wxID_HIGHEST + 1 ? "" : shown.at(room)));
    if (!failed.empty()) ShowMessage(wxString::FromUTF8(failed));
}
