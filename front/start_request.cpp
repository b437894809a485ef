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

namespace {

// The call as the log names it.
std::string WhatWasAsked(const folder::Request& request) {
    switch (request.kind) {
        case folder::Request::Kind::PlayPreset:
            return folder::PresetName(request.preset);
        case folder::Request::Kind::Stop:
            return "The stop";
        case folder::Request::Kind::ChooseRooms:
            return "The choice of rooms";
        default:
            return "The command line";
    }
}

// Says how a call went, unless standard error is the journal (a timer's
// service), which has it already: the window or this start logged it.
void SayUnlessLogged(const std::string& text) {
    if (!journal::StandardErrorIsJournal()) Say(text);
}

// A start with a request hands it to the program that works in the folder;
// only when none does is the request this start's own (none returned).
std::optional<folder::Outcome> ForwardRequest(const folder::Request& request,
                                              bool* folder_entered) {
    const parlaro::Result entered = folder::EnterWorkingFolder();
    if (!entered.ok()) return RefuseRequest(request, folder::Outcome::Refused(entered.error));
    *folder_entered = true;
    folder::Outcome answer;
    // The wait counts from here, the caller's request, to the end.
    folder::Request asked = request;
    asked.until = std::chrono::steady_clock::now() + folder::kOutsideWait;
    switch (folder::AskFolderOwner(folder::RequestLine(asked), *asked.until, &answer)) {
        case folder::FolderClaim::OtherAnswered:
            SayUnlessLogged(answer.text);
            return answer;
        case folder::FolderClaim::OtherStaysHidden:
        case folder::FolderClaim::OtherCameForward:
            // The program there did not take it, so it did not log it.
            return RefuseRequest(request, folder::Outcome::Refused(NoAnswerInTime()));
        case folder::FolderClaim::StrangerHoldsName:
            return RefuseRequest(
                request, folder::Outcome::Refused(StrangerHoldsFolder("Nothing was done.")));
        case folder::FolderClaim::Ours:
            break;
    }
    if (request.kind == folder::Request::Kind::Stop) {
        const folder::Outcome nothing =
            folder::Outcome::Done("Nothing was going out: no parlaro works in this folder.");
        Say(nothing.text);
        return nothing;
    }
    if (request.caller == "timer") {
        // A timer never opens a window: nobody may be there to see it, and
        // its service would keep running for as long as the window does.
        return RefuseRequest(request, folder::Outcome::Refused(
                                          "No parlaro works in this folder: nothing was played."));
    }
    return std::nullopt;  // none runs here: this start runs and then plays
}

// The choice is the folder's, kept on disk: every parlaro working there
// takes it at its next announcement.
folder::Outcome ChooseRooms(const folder::Request& request, bool* folder_entered) {
    const parlaro::Result entered = folder::EnterWorkingFolder();
    if (!entered.ok()) return RefuseRequest(request, folder::Outcome::Refused(entered.error));
    *folder_entered = true;
    const parlaro::Result chosen = folder::ChooseRooms(request.rooms);
    if (!chosen.ok()) return RefuseRequest(request, folder::Outcome::Refused(chosen.error));
    const folder::Outcome done = folder::Outcome::Done("The next announcements go to " +
                                                       folder::RoomsShown(request.rooms) + ".");
    Say(done.text);
    return done;
}

}  // namespace

std::string NoAnswerInTime() {
    return "parlaro runs in this folder but gave no answer in time (" +
           std::to_string(folder::kOutsideWait.count()) + " s): nothing is played for this call.";
}

folder::Outcome RefuseRequest(const folder::Request& request, const folder::Outcome& refusal) {
    // Said on standard error in any case: a line of the log there too would
    // say it twice.
    journal::JournalIfThere(journal::Event::Failed, WhatWasAsked(request), request.caller,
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

folder::Request ReadStartRequest(int argc, char** argv) {
    folder::Request request =
        folder::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const char* caller = std::getenv("PARLARO_CALLER");
    if (caller != nullptr && std::string(caller) == "timer") request.caller = "timer";
    return request;
}

std::optional<folder::Outcome> AnswerWithoutWindow(const folder::Request& request,
                                                   bool* folder_entered) {
    switch (request.kind) {
        case folder::Request::Kind::Help:
            std::fputs(folder::Usage().c_str(), stdout);
            return folder::Outcome::Done("");
        case folder::Request::Kind::Version:
            std::printf("parlaro %s\n", PARLARO_VERSION);
            return folder::Outcome::Done("");
        case folder::Request::Kind::Refused:
            return RefuseRequest(request, folder::Outcome::BadUsage(request.error));
        case folder::Request::Kind::PlayPreset:
        case folder::Request::Kind::Stop:
            return ForwardRequest(request, folder_entered);
        case folder::Request::Kind::ChooseRooms:
            return ChooseRooms(request, folder_entered);
        case folder::Request::Kind::Run:
            break;
    }
    return std::nullopt;
}
