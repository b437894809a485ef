// rooms_paging.h: an announcement for the chosen rooms (room_choice.h),
// when the sender pages rooms through Snapcast (docs/rooms.md); with every
// room chosen, an announcement goes out as always. For one announcement the
// announcement is played into the sender's pages output, which its mixer
// puts over the chosen rooms' music, lowered; the other rooms keep theirs.
//
// Threads: one caller at a time: the announcer's worker thread begins a
// page, and the GUI thread ends it once its outcome has been handed back.
#ifndef PARLARO_ANNOUNCER_ROOMS_PAGING_H
#define PARLARO_ANNOUNCER_ROOMS_PAGING_H

#include <functional>
#include <string>
#include <vector>

#include "folder/room_choice.h"
#include "parlaro/result.h"
#include "zones/room_pages.h"

namespace announcer {

// The sender's output that carries the pages (scripts/rooms/setup-sender.sh).
inline constexpr char kPagesSink[] = "parlaro_pages";

// The rooms Snapcast knows, by name; empty when it is not set up, does
// not answer within a short bound, or its port is another user's.
std::vector<std::string> KnownRooms();
// Snapcast's control port: $PARLARO_ROOMS_CONTROL_PORT, else the set-up's.
int RoomsControlPort();

class RoomsPaging {
public:
    RoomsPaging();

    // Pages the chosen rooms for the announcement of `parts` (its files),
    // once no other program pages, and sends the announcement to the pages'
    // output. `keep_alive` is called while it waits; false gives up
    // (Stopped). It fails when nothing may be played, saying why; when it
    // works, its note is for the operator: a chosen room that is gone is
    // left out and named there; with Snapcast not answering, another user's
    // program on its port, or a choice that cannot be read, the
    // announcement goes to every room and the note says so.
    parlaro::Result Begin(const std::function<bool()>& keep_alive,
                          const std::vector<std::string>& parts);
    // Once the message has been heard, its closing chime still playing: the
    // page ends once the sender has mixed the announcement of `parts` (its
    // files) whole.
    void End(const std::vector<std::string>& parts);
    // Between a Begin that switched rooms and its End.
    bool paging() const { return paging_; }

private:
    zones::RoomPages pages_;
    bool paging_ = false;
};

}  // namespace announcer

#endif  // PARLARO_ANNOUNCER_ROOMS_PAGING_H
