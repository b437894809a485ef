// The program's side of parlaro-page-rooms: chosen rooms switched to the
// pages' stream for one announcement and back afterwards. The helper, a
// process of its own, puts the rooms back however the program ends.
//
// Threads: one caller at a time (the announcer's, on the GUI thread).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/result.h"
#include "zones/snapcast_control.h"

namespace zones {

class RoomPages {
public:
    explicit RoomPages(int control_port = kControlPort);
    ~RoomPages();  // the helper puts back what is still switched, and ends
    RoomPages(const RoomPages&) = delete;
    RoomPages& operator=(const RoomPages&) = delete;

    // Switches `groups` to the pages' stream, once no other program pages
    // (it waits its turn). `keep_waiting` is called every few milliseconds
    // meanwhile; false, or `bound` passing, gives up. Returns the groups
    // that could not be switched. Fails when the helper or the server does
    // not answer: then no room was switched.
    media::ResultWith<std::vector<std::string>> Page(const std::vector<std::string>& groups,
                                                     const std::function<bool()>& keep_waiting,
                                                     Clock::duration bound);
    // Puts the rooms back once `after` has passed (the rooms' buffer playing
    // out what was played); returns at once.
    void Restore(std::chrono::milliseconds after);

private:
    media::Result Start();
    void Stop();
    std::optional<std::string> NextLine(Clock::time_point deadline,
                                        const std::function<bool()>& keep_waiting);

    const int control_port_;
    int helper_ = -1;   // its process id
    int channel_ = -1;  // our end of the socket pair: its input and output
    std::string received_;
};

// Where RoomPages finds parlaro-page-rooms instead of beside the running
// program or in the installed libexec folder (tests).
void SetPageHelperPath(const std::string& path);

// The lock a page holds: one for the desktop's user.
std::string PageLockFile();

}  // namespace zones
