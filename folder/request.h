// request.h: what a caller from outside may ask of the program, read from
// its command line, from the line a later start sends to the copy that owns
// the working folder, or from the session bus. Bad input is refused here,
// by one check that every way in calls, before anything plays.
#ifndef PARLARO_FOLDER_REQUEST_H
#define PARLARO_FOLDER_REQUEST_H

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "folder/outcome.h"
#include "folder/preset.h"

namespace folder {

struct Request {
    enum class Kind {
        Run,          // no request: the program starts as it always did
        PlayPreset,   // --play-preset N
        Stop,         // --stop
        ChooseRooms,  // --rooms NAME,NAME or --rooms all
        Help,         // --help
        Version,      // --version
        Refused,      // bad input: `error` says why
    };
    Kind kind = Kind::Run;
    int preset = 0;                  // from 0, for PlayPreset
    std::vector<std::string> rooms;  // for ChooseRooms; empty for every room
    std::string error;
    // Who asks, for the log: "command line", or "timer" when a scheduled
    // service started it (PARLARO_CALLER=timer in its environment).
    std::string caller = "command line";
    // When the caller stops waiting, on the monotonic clock that every
    // process of the machine shares; none: the wait counts from arrival.
    std::optional<std::chrono::steady_clock::time_point> until;
};

// How long a call from outside waits for the operator's recording or an
// announcement going out to end before it is refused. A stored message
// that comes minutes late (a closing time, a break) misleads more than
// one that is skipped and logged; 20 s lets an operator's short
// announcement end, and stays within the session bus's default reply
// time (25 s) so that every caller hears the outcome.
inline constexpr std::chrono::seconds kOutsideWait{20};

// The one check of what a caller asks, whichever way it came (the command
// line, a later start's line, the session bus, a timer): a preset that is
// one of the presets, rooms that rooms may be called. Returns `request` as
// it was, or Refused saying why (its caller and deadline kept).
Request Checked(Request request);

// Reads the command line's arguments, the program's name left out; checked.
Request ParseCommandLine(const std::vector<std::string>& arguments);

// The line a later start sends ("play-preset 3", "stop"; presets as people
// see them; " from timer" after it for a timer's, then " until MS", the
// caller's deadline in milliseconds of the monotonic clock), and back. A line
// that is not a request is Refused; one without a deadline is still read.
std::string RequestLine(const Request& request);
Request ParseRequestLine(const std::string& line);

// What --help prints.
std::string Usage();

}  // namespace folder

#endif  // PARLARO_FOLDER_REQUEST_H
