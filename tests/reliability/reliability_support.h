// reliability_support.h: what the reliability tests share beyond the media
// tests' support: counts of open files and threads, and a capture of the
// toolkit's error log.
#ifndef PARLARO_TESTS_RELIABILITY_SUPPORT_H
#define PARLARO_TESTS_RELIABILITY_SUPPORT_H

#include <gtest/gtest.h>
#include <wx/log.h>

#include <string>
#include <vector>

#include "audio_rig.h"
#include "fault_rig.h"
#include "watchdog.h"

// Counts scaled through the environment, and the check that a WAVE file is
// whole, are the media tests' own.
using media_test::CountFromEnvironment;
using media_test::IsCompleteWave;

// Entries of /proc/self/fd and /proc/self/task.
size_t OpenFileCount();
size_t ThreadCount();

// Collects the warnings and errors logged through the toolkit while it lives;
// they still reach the program's own log target (the message boxes of a real
// program) as well.
class ErrorLogCapture {
public:
    ErrorLogCapture();
    ~ErrorLogCapture();
    std::vector<std::string> Errors() const;

private:
    class Target;
    Target* target_;  // owned by the chain
    wxLogChain* chain_;
};

// A guard against hangs, shared with the media tests.
using media_test::Watchdog;

#endif  // PARLARO_TESTS_RELIABILITY_SUPPORT_H
