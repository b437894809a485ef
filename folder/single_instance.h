// single_instance.h: one program per working folder. Two copies in one
// folder would record over each other's "LastAnnouncement.wav" and broadcast
// one operator's message as the other's.
#ifndef PARLARO_FOLDER_SINGLE_INSTANCE_H
#define PARLARO_FOLDER_SINGLE_INSTANCE_H

#include <chrono>
#include <functional>
#include <string>

#include "folder/outcome.h"

namespace folder {

// Outcomes, not a Result: no "other" is a failure of this start,
// and they differ in what the operator needs: a window that came forward
// speaks for itself, one that could not must be told of in a box.
enum class FolderClaim {
    Ours,               // no other program works in this folder (or it cannot be told)
    OtherCameForward,   // another program works here and brought its window forward
    OtherStaysHidden,   // another program works here and could not come forward
                        // (with a request: gave no answer in time)
    OtherAnswered,      // another program works here and carried out or refused the
                        // request, as its outcome says
    StrangerHoldsName,  // another user's program holds this folder's name: whether
                        // a parlaro works here cannot be told
};

// A request line from a later start in this folder, and the way back to it.
struct FolderCall {
    std::string line;
    // When the line came in: the wait of a line without a deadline counts
    // from here.
    std::chrono::steady_clock::time_point arrived;
    // Whether the asker has hung up: nobody waits for the call any more.
    std::function<bool()> gone;
    // Tells the asker that the call is being carried out now.
    std::function<void()> taken;
    // The outcome; once, from the GUI thread.
    std::function<void(const Outcome& outcome)> answer;
};

// What this process does when a later start in its folder asks something of it.
struct FolderOwner {
    // Runs on the GUI thread and says whether the window could come forward.
    std::function<bool()> bring_forward;
    // Carries out a request line ("play-preset 3", "stop"). Runs on the GUI
    // thread, in its main loop, and must not wait there: it answers later.
    std::function<void(FolderCall call)> carry_out;
    // Runs a piece of work on the GUI thread, later: the folder's code knows
    // no toolkit, the program gives it its own way there.
    std::function<void(std::function<void()> work)> post;
};

// Claims the working folder for this process, for as long as it lives (a
// killed process lets go too). When another program already holds it, asks
// that one to bring its window forward, or, with a `request` line, to carry
// that out (taken by `deadline`), and puts its outcome in `answer`. `owner`
// is what this process does when later starts ask the same of it; it is
// served on the main loop of GLib's default context.
FolderClaim ClaimWorkingFolder(FolderOwner owner, const std::string& request = "",
                               Outcome* answer = nullptr,
                               std::chrono::steady_clock::time_point deadline = {});

// Only asks: carries `request` to the program that holds the working folder
// and puts its outcome in `answer`. Ours when none holds it (nothing is
// claimed then), StrangerHoldsName when another user's program answers. Needs no toolkit, so a
// start that only forwards a request never opens the display. A request not taken by `deadline`
// (and a short grace) is given up.
FolderClaim AskFolderOwner(const std::string& request,
                           std::chrono::steady_clock::time_point deadline, Outcome* answer);

}  // namespace folder

#endif  // PARLARO_FOLDER_SINGLE_INSTANCE_H
