// start_request.h: what a start of parlaro answers before any window: help,
// its version, bad usage, and a request that the program already working in
// the folder carries out. Shared by the small front program and the
// window's program; no toolkit in it.
#ifndef PARLARO_FRONT_START_REQUEST_H
#define PARLARO_FRONT_START_REQUEST_H

#include <optional>
#include <string>

#include "folder/outcome.h"
#include "folder/request.h"

// Reads the command line (and PARLARO_CALLER) into `request`.
folder::Request ReadStartRequest(int argc, char** argv);

// Answers `request` when no window is needed, says how it went and returns
// its outcome (folder::ExitStatus gives the start's status); none when
// this start is to run the window (no request, or a preset to play with no
// program in the folder). Sets `folder_entered` once it has moved into the
// working folder.
std::optional<folder::Outcome> AnswerWithoutWindow(const folder::Request& request,
                                                   bool* folder_entered);

// What a caller says when the program in its folder did not take its call
// in time.
std::string NoAnswerInTime();

// Refuses `request` itself, as `refusal` says: logs it and says it; returns it.
folder::Outcome RefuseRequest(const folder::Request& request, const folder::Outcome& refusal);

// What a start says when another user's program holds its folder's name:
// the sentence `outcome` says what this start did instead.
std::string StrangerHoldsFolder(const std::string& outcome);

// Says how a request went, on one line of standard error.
void Say(const std::string& text);

#endif  // PARLARO_FRONT_START_REQUEST_H
