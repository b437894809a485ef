// The program in the middle of a page, for the tests that kill it or make a
// second page wait: pages the rooms' streams given through the mixer at
// MIXER_SOCKET, prints "paged" (and the streams the mixer has not) or
// "failed: why", then waits until it is killed.
// Usage: page_holder MIXER_SOCKET STREAM...
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zones/room_pages.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MIXER_SOCKET STREAM...\n", argv[0]);
        return 2;
    }
    zones::RoomPages pages(argv[1]);
    const std::vector<std::string> streams(argv + 2, argv + argc);
    const auto paged =
        pages.Page(streams, std::chrono::seconds(60), nullptr, std::chrono::seconds(10));
    std::string line = paged.ok() ? "paged" : "failed: " + paged.error;
    for (const std::string& unknown : paged.value) line += " " + unknown;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    for (;;) pause();
}
