// Starting and ending helper programs, for the tests and the benchmarks
// alike (no test framework here, so that the benchmarks build without it).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace process_support {

// Starts `argv` (looked up on PATH), its standard output into `stdout_path`
// when one is given; returns its process id, or -1 when it cannot be run.
pid_t Start(const std::vector<std::string>& argv, const std::string& stdout_path = "");
// Starts `argv` with its standard output going into a pipe; `*stdout_fd`
// is the pipe's reading end (the caller closes it). Returns -1 when it
// cannot be run.
pid_t StartReading(const std::vector<std::string>& argv, int* stdout_fd);
// Waits for a started program to end; returns its exit status, or -1 when
// it did not exit by itself.
int Wait(pid_t pid);
// Runs `argv` to its end; returns its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv, const std::string& stdout_path = "");
// Sends `signal_number` and waits until the program has ended.
void Finish(pid_t pid, int signal_number);

}  // namespace process_support
