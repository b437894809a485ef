// Starting and ending helper programs with posix_spawn.
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace process_support {

pid_t Start(const std::vector<std::string>& argv, const std::string& stdout_path) {
    std::vector<char*> args;
    // The pointers borrow the strings of `argv`, which outlive the spawn call; the const_cast is
    // there only for the type posix_spawnp takes.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdout_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t StartReading(const std::vector<std::string>& argv, int* stdout_fd) {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends from leaking into this child and into others started later.
    // The copy that dup2 makes as the child's standard output does not carry the flag, so it stays
    // open there.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // As long as this process held the writing end, a reader would never see the end of the pipe,
    // even after the child had gone.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    *stdout_fd = fds[0];
    return pid;
}

int Wait(pid_t pid) {
    // Takes the -1 of a failed Start() as it is. waitpid() would read -1 as any child and 0 as any
    // child of the process group.
    if (pid <= 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A program ended by a signal gives -1, not a status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& stdout_path) {
    return Wait(Start(argv, stdout_path));
}

void Finish(pid_t pid, int signal_number) {
    // kill() with -1 or 0 would signal many processes, this one's own group among them.
    if (pid <= 0) return;
    kill(pid, signal_number);
    Wait(pid);
}

}  // namespace process_support
