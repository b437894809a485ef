// single_instance.h: one program per working folder. Two copies in one
// folder would record over each other's "LastAnnouncement.wav" and broadcast
// one operator's message as the other's.
#ifndef PARLARO_UI_SINGLE_INSTANCE_H
#define PARLARO_UI_SINGLE_INSTANCE_H

#include <functional>

// Three outcomes, not a Result: neither "other" is a failure of this start,
// and they differ in what the operator needs: a window that came forward
// speaks for itself, one that could not must be told of in a box.
enum class FolderClaim {
    Ours,              // no other program works in this folder (or it cannot be told)
    OtherCameForward,  // another program works here and brought its window forward
    OtherStaysHidden,  // another program works here and could not come forward
};

// Claims the working folder for this process, for as long as it lives (a
// killed process lets go too). When another program already holds it, asks
// that one to bring its window forward. `bring_forward` is what this process
// does when a later start asks the same of it: it runs on the GUI thread and
// says whether the window could come forward.
FolderClaim ClaimWorkingFolder(std::function<bool()> bring_forward);

#endif  // PARLARO_UI_SINGLE_INSTANCE_H
