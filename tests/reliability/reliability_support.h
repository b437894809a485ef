// reliability_support.h: what the reliability tests share: counts that the
// long runs scale through the environment, a check that a WAVE file is whole,
// a capture of the toolkit's error log, and a watchdog against hangs.
#ifndef PARLARO_TESTS_RELIABILITY_SUPPORT_H
#define PARLARO_TESTS_RELIABILITY_SUPPORT_H

#include <gtest/gtest.h>
#include <wx/log.h>

#include <string>
#include <vector>

#include "watchdog.h"

// The positive number in the environment variable `name`, else `fallback`.
int CountFromEnvironment(const char* name, int fallback);

// Whether libsndfile opens the file and its frames fill its "data" chunk
// exactly (16-bit samples), and the file holds the whole chunk.
testing::AssertionResult WholeWave(const std::string& path);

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
