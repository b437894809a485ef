// working_folder.h: moves the program into the working folder it was given,
// making it when missing, and tells the operator when that cannot be done.
#ifndef PARLARO_FOLDER_WORKING_FOLDER_H
#define PARLARO_FOLDER_WORKING_FOLDER_H

#include "parlaro/result.h"

namespace folder {

// When PARLARO_FOLDER is set (by the operator, or by parlaro-launcher with
// its choice), makes that folder if it is missing, checks that a file can be
// written in it and makes it the current folder. When that cannot be done
// the result (Failure::Disk) says why, naming the folder. Without
// PARLARO_FOLDER the program stays where it was started. Meant for program
// start, before the main window exists.
parlaro::Result EnterWorkingFolder();

}  // namespace folder

#endif  // PARLARO_FOLDER_WORKING_FOLDER_H
