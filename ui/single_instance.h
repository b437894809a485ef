// single_instance.h: one program per working folder. Two copies in one
// folder would record over each other's "LastAnnouncement.wav" and broadcast
// one operator's message as the other's.
#ifndef PARLARO_UI_SINGLE_INSTANCE_H
#define PARLARO_UI_SINGLE_INSTANCE_H

#include <functional>
#include <string>

// Three outcomes, not a Result: neither "other" is a failure of this start,
// and they differ in what the operator needs: a window that came forward
// speaks for itself, one that could not must be told of in a box.
enum class FolderClaim {
    Ours,              // no other program works in this folder (or it cannot be told)
    OtherCameForward,  // another program works here and brought its window forward
    OtherStaysHidden,  // another program works here and could not come forward
    OtherDidIt,        // another program works here and carried out the request
    OtherRefused,      // another program works here and refused the request
};

// What this process does when a later start in its folder asks something of it.
struct FolderOwner {
    // Runs on the GUI thread and says whether the window could come forward.
    std::function<bool()> bring_forward;
    // Carries out a request line ("play-preset 3", "stop"). Runs on a thread
    // of its own; `answer` may be called from any thread, once.
    std::function<void(const std::string& request,
                       std::function<void(bool ok, const std::string& text)> answer)>
        carry_out;
};

// Claims the working folder for this process, for as long as it lives (a
// killed process lets go too). When another program already holds it, asks
// that one to bring its window forward, or, with a `request` line, to carry
// that out, and puts its answer in `answer`. `owner` is what this process
// does when later starts ask the same of it.
FolderClaim ClaimWorkingFolder(FolderOwner owner, const std::string& request = "",
                               std::string* answer = nullptr);

// Only asks: carries `request` to the program that holds the working folder
// and puts its answer in `answer`. Ours when none holds it (nothing is
// claimed then). Needs no toolkit, so a start that only forwards a request
// never opens the display.
FolderClaim AskFolderOwner(const std::string& request, std::string* answer);

#endif  // PARLARO_UI_SINGLE_INSTANCE_H
