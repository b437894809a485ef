// rooms_menu.cpp: the right-click menu of rooms.
#include "ui/rooms_menu.h"

#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/window.h>

#include <algorithm>
#include <set>

#include "announcer/rooms_paging.h"
#include "folder/room_choice.h"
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

std::vector<std::string> RoomsListed(const std::vector<std::string>& known,
                                     const std::vector<std::string>& chosen) {
    const std::set<std::string> ticked(chosen.begin(), chosen.end());
    // Every chosen room is listed (a choice holds no more than the menu
    // does); the rooms not chosen fill what is left. A menu of thousands
    // would take GTK most of a minute to show.
    size_t others = chosen.size() < folder::kMostRooms ? folder::kMostRooms - chosen.size() : 0;
    std::vector<std::string> listed;
    std::set<std::string> seen;
    for (const std::string& room : known) {
        if (!folder::IsRoomName(room) || seen.count(room) != 0) continue;
        const bool is_chosen = ticked.count(room) != 0;
        if (!is_chosen && others == 0) continue;
        if (!is_chosen) --others;
        listed.push_back(room);
        seen.insert(room);
    }
    // A chosen room that has gone away stays in the menu, ticked: the
    // operator sees where the next announcement was meant to go.
    for (const std::string& room : chosen) {
        if (seen.insert(room).second) listed.push_back(room);
    }
    return listed;
}

void ShowRoomsMenu(wxWindow* window) {
    const std::vector<std::string> known = announcer::KnownRooms();
    if (known.empty()) return;
    // A choice that cannot be read sends the next announcement to every
    // room (and the announcement says why): so does the menu.
    const parlaro::ResultWith<std::vector<std::string>> read = folder::ChosenRooms();
    const std::vector<std::string> chosen = read.ok() ? read.value : std::vector<std::string>{};
    const std::vector<std::string> shown = RoomsListed(known, chosen);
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
    const parlaro::Result kept = folder::ChooseRooms(
        ChoiceAfterPick(chosen, picked == wxID_HIGHEST + 1 ? "" : shown.at(room)));
    if (!kept.ok()) ShowMessage(wxString::FromUTF8(kept.error));
}
