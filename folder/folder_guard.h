// folder_guard.h: notices when the working folder is removed while the
// program runs, and moves into it again once it has been made anew.
#ifndef PARLARO_FOLDER_FOLDER_GUARD_H
#define PARLARO_FOLDER_FOLDER_GUARD_H

#include "parlaro/result.h"

namespace folder {

// Remembers the working folder's full path; called once at start.
void RememberWorkingFolder();

// Whether the working folder is there. When it was removed and a folder of
// the same path has been made since, moves into that one first. Otherwise
// fails (Failure::Disk) with a sentence for the operator that names the
// folder.
parlaro::Result CheckWorkingFolder();

}  // namespace folder

#endif  // PARLARO_FOLDER_FOLDER_GUARD_H
