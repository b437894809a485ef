// request.cpp: reads --play-preset N, --stop, --help and --version, and the
// request lines between two copies.
#include "folder/request.h"

#include <cstring>

#include "folder/room_choice.h"

namespace folder {

namespace {

// Turns command-line arguments, or a line from another start, into a Request, and writes that
// line. Both parsers read a preset through PresetRequest, which looks at the digits only, and
// leave the range and the room names to Checked. RequestLine and ParseRequestLine must change
// together, since one takes apart what the other puts together. Failures travel as a Request of
// kind Refused with `error` filled in, so the kind has to be looked at before the other fields.
Request Refused(const std::string& why) {
    Request request;
    request.kind = Request::Kind::Refused;
    request.error = why;
    return request;
}

const std::string kPresetRange = "presets go from " + PresetRange();

// A preset as people see it: digits only, so "+3", " 3" and "3x" are no
// presets either. Its range is Checked's.
Request PresetRequest(const std::string& text) {
    if (text.empty()) return Refused("--play-preset needs a preset number: " + kPresetRange + ".");
    // At most three digits keep std::stoi from overflowing, so "0003" is refused although its
    // value is in range. "0" gets through here and becomes preset -1, which Checked turns away.
    bool digits = text.size() <= 3;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    if (!digits) return Refused("\"" + text + "\" is not a preset number: " + kPresetRange + ".");
    const int shown = std::stoi(text);
    Request request;
    request.kind = Request::Kind::PlayPreset;
    request.preset = PresetNumbered(shown);
    return request;
}

Request RoomsRequest(const std::string& list) {
    const parlaro::ResultWith<std::vector<std::string>> rooms = RoomsFromList(list);
    if (!rooms.ok()) return Refused(rooms.error);
    Request request;
    request.kind = Request::Kind::ChooseRooms;
    request.rooms = rooms.value;
    // An empty choice means every room, so a list that names nothing, such as "" or ",", must not
    // pass for it. Looking for "all" anywhere is enough: a name like "hall" would have left
    // `rooms` non-empty.
    if (request.rooms.empty() && list.find("all") == std::string::npos) {
        return Refused("--rooms needs the rooms' names, such as --rooms kitchen,shop, or all.");
    }
    return request;
}

}  // namespace

// A request that is already Refused, and kinds without a rule here, come back unchanged. The
// number is told as people see it: preset 9 gives "There is no preset 10: presets go from 1 to 9."
Request Checked(Request request) {
    std::string why;
    if (request.kind == Request::Kind::PlayPreset && !IsPreset(request.preset)) {
        why = "There is no preset " + std::to_string(ShownNumber(request.preset)) + ": " +
              kPresetRange + ".";
    } else if (request.kind == Request::Kind::ChooseRooms) {
        why = CheckRoomNames(request.rooms).error;
    }
    if (why.empty()) return request;
    // Refused as the readers refuse, but for who asked and until when.
    Request refused = Refused(why);
    // Refused() starts from a fresh Request, whose caller would read "command line" even for a
    // timer's.
    refused.caller = request.caller;
    refused.until = request.until;
    return refused;
}

Request ParseCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return Request{};
    const std::string& first = arguments[0];
    Request request;
    // How many arguments the request takes up: 2 when its value is the next argument, otherwise 1.
    size_t used = 1;
    if (first == "--help" || first == "-h") {
        request.kind = Request::Kind::Help;
    } else if (first == "--version") {
        request.kind = Request::Kind::Version;
    } else if (first == "--stop") {
        request.kind = Request::Kind::Stop;
    } else if (first.rfind("--play-preset=", 0) == 0) {
        request = PresetRequest(first.substr(first.find('=') + 1));
    } else if (first == "--play-preset") {
        // Whatever follows is its number, "-1" too, so that it is told as a
        // wrong preset rather than as an unknown option.
        if (arguments.size() < 2) return PresetRequest("");
        request = PresetRequest(arguments[1]);
        used = 2;
    } else if (first.rfind("--rooms=", 0) == 0) {
        request = RoomsRequest(first.substr(first.find('=') + 1));
    } else if (first == "--rooms") {
        if (arguments.size() < 2) return RoomsRequest("");
        request = RoomsRequest(arguments[1]);
        used = 2;
    } else if (!first.empty() && first[0] == '-') {
        return Refused("Unknown option \"" + first + "\" (see parlaro --help).");
    } else {
        return Refused("Unexpected argument \"" + first + "\" (see parlaro --help).");
    }
    // A bad value is reported before a surplus argument: "--play-preset x y" complains about "x",
    // not "y".
    if (request.kind == Request::Kind::Refused) return request;
    if (arguments.size() > used) {
        return Refused("Unexpected argument \"" + arguments[used] +
                       "\": give one request at a time (see parlaro --help).");
    }
    return Checked(request);
}

namespace {

const char kFromTimer[] = " from timer";
const char kUntil[] = " until ";

using Clock = std::chrono::steady_clock;

// Takes " until MS" off the end of `line`, when it is there and whole.
std::optional<Clock::time_point> TakeDeadline(std::string* line) {
    // The line is cut only once the digits have passed, so "stop until soon" stays whole and ends
    // as an unknown request.
    const size_t at = line->rfind(kUntil);
    if (at == std::string::npos) return std::nullopt;
    const std::string digits = line->substr(at + std::strlen(kUntil));
    // Eighteen digits fit a long long, so std::stoll cannot overflow.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    line->resize(at);
    return Clock::time_point(std::chrono::milliseconds(std::stoll(digits)));
}

}  // namespace

// Preset 2 from a timer with its deadline at 5000 ms becomes "play-preset 3 from timer until
// 5000". Kinds that have no line give "", which AskOther would take as asking the holder to come
// forward.
std::string RequestLine(const Request& request) {
    std::string after = request.caller == "timer" ? kFromTimer : "";
    if (request.until) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            request.until->time_since_epoch());
        after += kUntil + std::to_string(ms.count());
    }
    switch (request.kind) {
        case Request::Kind::PlayPreset:
            return "play-preset " + std::to_string(ShownNumber(request.preset)) + after;
        case Request::Kind::Stop:
            return "stop" + after;
        default:
            return "";
    }
}

// Takes the suffixes off in the reverse of the order in which RequestLine adds them: the deadline
// first, then the timer's mark.
Request ParseRequestLine(const std::string& line) {
    std::string asked = line;
    const std::optional<Clock::time_point> until = TakeDeadline(&asked);
    const std::string from = kFromTimer;
    const bool timer = asked.size() > from.size() &&
                       asked.compare(asked.size() - from.size(), from.size(), from) == 0;
    if (timer) asked.resize(asked.size() - from.size());
    // Stands unless a known request matches below, and quotes the line as it arrived, suffixes
    // included.
    Request request = Refused("Unknown request \"" + line + "\".");
    const std::string play = "play-preset ";
    if (asked == "stop") {
        request = ParseCommandLine({"--stop"});
    } else if (asked.rfind(play, 0) == 0) {
        request = PresetRequest(asked.substr(play.size()));
    }
    if (timer) request.caller = "timer";
    // A line refused so far carries no deadline; one that Checked refuses for its range keeps it.
    if (request.kind != Request::Kind::Refused) request.until = until;
    return Checked(request);
}

// The preset range and the wait are filled in from the constants, so the help follows when they
// change.
std::string Usage() {
    return "Usage: parlaro [--play-preset N | --stop | --rooms NAMES]\n"
           "Records spoken announcements and plays them between two chimes.\n"
           "\n"
           "  --play-preset N  play preset N (" +
           PresetRange() +
           ", as the selector shows it) in the\n"
           "                   parlaro that works in this folder; one is started when\n"
           "                   none runs there. It waits for a recording or an\n"
           "                   announcement going out to end, for up to " +
           std::to_string(kOutsideWait.count()) +
           " s.\n"
           "  --stop           stop the announcement going out there\n"
           "  --rooms NAMES    send the next announcements from this folder only to\n"
           "                   these rooms (kitchen,shop: their names in Snapcast),\n"
           "                   or to all\n"
           "  --help           show this help\n"
           "  --version        show the version\n"
           "\n"
           "The folder is PARLARO_FOLDER when it is set, otherwise the current one.\n"
           "\n"
           "Exit status: 0 done, 1 refused or failed (the reason is on standard\n"
           "error), 2 bad usage.\n";
}

}  // namespace folder
