// start_request.cpp: help, version, bad usage and forwarding, answered
// before any window.
#include "front/start_request.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "announcer/announcer.h"
#include "announcer/room_choice.h"
#include "ui/single_instance.h"
#include "ui/working_folder.h"

namespace {

// A start with a request hands it to the program that works in the folder;
// only when none does is the request this start's own.
int ForwardRequest(const announcer::Request& request, bool* folder_entered) {
    const media::Result entered = EnterWorkingFolder();
    if (!entered.ok()) {
        Say(entered.error);
        return announcer::kExitRefused;
    }
    *folder_entered = true;
    std::string answer;
    // The wait counts from here, the caller's request, to the end.
    announcer::Request asked = request;
    asked.until = announcer::Announcer::Clock::now() + announcer::Announcer::kOutsideWait;
    switch (AskFolderOwner(announcer::RequestLine(asked), *asked.until, &answer)) {
        case FolderClaim::OtherDidIt:
            Say(answer);
            return announcer::kExitDone;
        case FolderClaim::OtherRefused:
            Say(answer);
            return announcer::kExitRefused;
        case FolderClaim::OtherStaysHidden:
        case FolderClaim::OtherCameForward:
            Say(NoAnswerInTime());
            return announcer::kExitRefused;
        case FolderClaim::StrangerHoldsName:
            Say(StrangerHoldsFolder("Nothing was done."));
            return announcer::kExitRefused;
        case FolderClaim::Ours:
            break;
    }
    if (request.kind == announcer::Request::Kind::Stop) {
        Say("Nothing was going out: no parlaro works in this folder.");
        return announcer::kExitDone;
    }
    if (request.caller == "timer") {
        // A timer never opens a window: nobody may be there to see it, and
        // its service would keep running for as long as the window does.
        Say("No parlaro works in this folder: nothing was played.");
        return announcer::kExitRefused;
    }
    return -1;  // none runs here: this start runs and then plays
}

// The choice is the folder's, kept on disk: every parlaro working there
// takes it at its next announcement.
int ChooseRooms(const announcer::Request& request, bool* folder_entered) {
    const media::Result entered = EnterWorkingFolder();
    if (!entered.ok()) {
        Say(entered.error);
        return announcer::kExitRefused;
    }
    *folder_entered = true;
    const std::string failed = announcer::ChooseRooms(request.rooms);
    if (!failed.empty()) {
        Say(failed);
        return announcer::kExitRefused;
    }
    Say("The next announcements go to " + announcer::RoomsShown(request.rooms) + ".");
    return announcer::kExitDone;
}

}  // namespace

std::string NoAnswerInTime() {
    return "parlaro runs in this folder but gave no answer in time (" +
           std::to_string(announcer::Announcer::kOutsideWait.count()) +
           " s): nothing is played for this call.";
}

std::string StrangerHoldsFolder(const std::string& outcome) {
    return "Another user's program holds this working folder's name, so parlaro cannot tell "
           "whether it already works here. " +
           outcome +
           " Without a runtime folder of its own (XDG_RUNTIME_DIR), parlaro cannot keep other "
           "users from doing this.";
}

void Say(const std::string& text) {
    std::fprintf(stderr, "parlaro: %s\n", text.c_str());
}

announcer::Request ReadStartRequest(int argc, char** argv) {
    announcer::Request request =
        announcer::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const char* caller = std::getenv("PARLARO_CALLER");
    if (caller != nullptr && std::string(caller) == "timer") request.caller = "timer";
    return request;
}

int AnswerWithoutWindow(const announcer::Request& request, bool* folder_entered) {
    switch (request.kind) {
        case announcer::Request::Kind::Help:
            std::fputs(announcer::Usage().c_str(), stdout);
            return announcer::kExitDone;
        case announcer::Request::Kind::Version:
            std::printf("parlaro %s\n", PARLARO_VERSION);
            return announcer::kExitDone;
        case announcer::Request::Kind::Refused:
            Say(request.error);
            return announcer::kExitBadUsage;
        case announcer::Request::Kind::PlayPreset:
        case announcer::Request::Kind::Stop:
            return ForwardRequest(request, folder_entered);
        case announcer::Request::Kind::ChooseRooms:
            return ChooseRooms(request, folder_entered);
        case announcer::Request::Kind::Run:
            break;
    }
    return -1;
}
