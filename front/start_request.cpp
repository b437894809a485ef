// start_request.cpp: help, version, bad usage and forwarding, answered
// before any window.
#include "front/start_request.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "folder/room_choice.h"
#include "folder/single_instance.h"
#include "folder/working_folder.h"
#include "journal/journal.h"

using announcer::Outcome;

namespace {

// The call as the log names it.
std::string WhatWasAsked(const announcer::Request& request) {
    switch (request.kind) {
        case announcer::Request::Kind::PlayPreset:
            return announcer::PresetName(request.preset);
        case announcer::Request::Kind::Stop:
            return "The stop";
        case announcer::Request::Kind::ChooseRooms:
            return "The choice of rooms";
        default:
            return "The command line";
    }
}

// Says how a call went, unless standard error is the journal (a timer's
// service), which has it already: the window or this start logged it.
void SayUnlessLogged(const std::string& text) {
    if (!announcer::StandardErrorIsJournal()) Say(text);
}

// A start with a request hands it to the program that works in the folder;
// only when none does is the request this start's own (none returned).
std::optional<Outcome> ForwardRequest(const announcer::Request& request, bool* folder_entered) {
    const parlaro::Result entered = EnterWorkingFolder();
    if (!entered.ok()) return RefuseRequest(request, Outcome::Refused(entered.error));
    *folder_entered = true;
    Outcome answer;
    // The wait counts from here, the caller's request, to the end.
    announcer::Request asked = request;
    asked.until = std::chrono::steady_clock::now() + announcer::kOutsideWait;
    switch (AskFolderOwner(announcer::RequestLine(asked), *asked.until, &answer)) {
        case FolderClaim::OtherAnswered:
            SayUnlessLogged(answer.text);
            return answer;
        case FolderClaim::OtherStaysHidden:
        case FolderClaim::OtherCameForward:
            // The program there did not take it, so it did not log it.
            return RefuseRequest(request, Outcome::Refused(NoAnswerInTime()));
        case FolderClaim::StrangerHoldsName:
            return RefuseRequest(request,
                                 Outcome::Refused(StrangerHoldsFolder("Nothing was done.")));
        case FolderClaim::Ours:
            break;
    }
    if (request.kind == announcer::Request::Kind::Stop) {
        const Outcome nothing =
            Outcome::Done("Nothing was going out: no parlaro works in this folder.");
        Say(nothing.text);
        return nothing;
    }
    if (request.caller == "timer") {
        // A timer never opens a window: nobody may be there to see it, and
        // its service would keep running for as long as the window does.
        return RefuseRequest(
            request, Outcome::Refused("No parlaro works in this folder: nothing was played."));
    }
    return std::nullopt;  // none runs here: this start runs and then plays
}

// The choice is the folder's, kept on disk: every parlaro working there
// takes it at its next announcement.
Outcome ChooseRooms(const announcer::Request& request, bool* folder_entered) {
    const parlaro::Result entered = EnterWorkingFolder();
    if (!entered.ok()) return RefuseRequest(request, Outcome::Refused(entered.error));
    *folder_entered = true;
    const parlaro::Result chosen = announcer::ChooseRooms(request.rooms);
    if (!chosen.ok()) return RefuseRequest(request, Outcome::Refused(chosen.error));
    const Outcome done =
        Outcome::Done("The next announcements go to " + announcer::RoomsShown(request.rooms) + ".");
    Say(done.text);
    return done;
}

}  // namespace

std::string NoAnswerInTime() {
    return "parlaro runs in this folder but gave no answer in time (" +
           std::to_string(announcer::kOutsideWait.count()) +
           " s): nothing is played for this call.";
}

Outcome RefuseRequest(const announcer::Request& request, const Outcome& refusal) {
    // Said on standard error in any case: a line of the log there too would
    // say it twice.
    announcer::JournalIfThere(announcer::Event::Failed, WhatWasAsked(request), request.caller,
                              refusal.text);
    SayUnlessLogged(refusal.text);
    return refusal;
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

std::optional<Outcome> AnswerWithoutWindow(const announcer::Request& request,
                                           bool* folder_entered) {
    switch (request.kind) {
        case announcer::Request::Kind::Help:
            std::fputs(announcer::Usage().c_str(), stdout);
            return Outcome::Done("");
        case announcer::Request::Kind::Version:
            std::printf("parlaro %s\n", PARLARO_VERSION);
            return Outcome::Done("");
        case announcer::Request::Kind::Refused:
            return RefuseRequest(request, Outcome::BadUsage(request.error));
        case announcer::Request::Kind::PlayPreset:
        case announcer::Request::Kind::Stop:
            return ForwardRequest(request, folder_entered);
        case announcer::Request::Kind::ChooseRooms:
            return ChooseRooms(request, folder_entered);
        case announcer::Request::Kind::Run:
            break;
    }
    return std::nullopt;
}
