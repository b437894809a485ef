// The program in the middle of a page, for the tests that kill it or make a
// second page wait: pages the groups given through parlaro-page-rooms,
// prints "paged" (and the groups missed) or "failed: why", then waits until
// it is killed.
// Usage: page_holder HELPER_PATH CONTROL_PORT GROUP...
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zones/room_pages.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s HELPER_PATH CONTROL_PORT GROUP...\n", argv[0]);
        return 2;
    }
    zones::SetPageHelperPath(argv[1]);
    zones::RoomPages pages(std::atoi(argv[2]));
    const std::vector<std::string> groups(argv + 3, argv + argc);
    const auto paged = pages.Page(groups, nullptr, std::chrono::seconds(10));
    std::string line = paged.ok() ? "paged" : "failed: " + paged.error;
    for (const std::string& missed : paged.value) line += " " + missed;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    for (;;) pause();
}
