// Starts a recording in a process of its own, for tests that end such a
// process: "record_helper kill" records until killed; "record_helper exit"
// records briefly and then returns from main without saving.
#include "microphone/microphone.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "kill") != 0 && std::strcmp(argv[1], "exit") != 0)) {
        std::fprintf(stderr, "usage: %s kill|exit\n", argv[0]);
        return 2;
    }
    const MicrophoneResult opened = OpenMicrophone();
    std::printf("%s\n", opened.ok() ? "recording" : opened.error.c_str());
    std::fflush(stdout);
    if (!opened.ok()) return 1;
    if (std::strcmp(argv[1], "exit") == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return 0;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
