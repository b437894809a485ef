// The program's side of the sender's mixer (parlaro-rooms-mix): chosen
// rooms paged for one announcement. A page is a connection to the mixer's
// socket; it ends when that connection closes, so a page never outlives the
// program, however it ends. A lock file lets one program page at a time;
// the system lets go of it with the program too.
//
// Threads: one caller at a time (the announcer's, on its worker thread); the
// end of a page, timed by Restore, on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "parlaro/result.h"
#include "zones/snapcast_control.h"

namespace zones {

// The sender's folder: $PARLARO_ROOMS_FOLDER, else where
// scripts/rooms/setup-sender.sh puts it ($XDG_RUNTIME_DIR/parlaro-rooms).
std::string RoomsFolder();

class RoomPages {
public:
    // `mixer_socket`: the mixer's control socket.
    explicit RoomPages(std::string mixer_socket = RoomsFolder() + "/control");
    ~RoomPages();  // a page still held ends
    RoomPages(const RoomPages&) = delete;
    RoomPages& operator=(const RoomPages&) = delete;

    // Pages the rooms' streams `streams` ("room_1" ..) for an announcement
    // of `length`, once no other program pages, nor its own page before (it
    // waits its turn). The mixer ends the page itself a little after
    // `length` has passed, whatever becomes of this program (a negative
    // `length`, not known: after as long as any announcement could last).
    // `keep_waiting` is called every few milliseconds meanwhile; false gives
    // up (Stopped), and so does `bound` passing (Usage, a sentence for the
    // operator). Returns the streams the mixer has no room for. Fails when
    // the mixer does not answer: then no room is paged.
    parlaro::ResultWith<std::vector<std::string>> Page(const std::vector<std::string>& streams,
                                                       std::chrono::milliseconds length,
                                                       const std::function<bool()>& keep_waiting,
                                                       Clock::duration bound);
    // Ends the page once the mixer has mixed `sound` of it from its first
    // sample (the closing chime may still be on its way there); returns at
    // once.
    void End(std::chrono::milliseconds sound);

private:
    void EndNow();

    const std::string socket_path_;
    int lock_ = -1;
    int connection_ = -1;
    std::thread ending_;             // ends the page once the mixer says so
    std::atomic<bool> ended_{true};  // that thread is done
};

// The lock a page holds: one for the desktop's user.
std::string PageLockFile();

}  // namespace zones
