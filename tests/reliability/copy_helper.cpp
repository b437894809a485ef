// copy_helper.cpp: stores two recordings in turn as one preset, for ever, so a
// test can kill it at any moment of a preset copy: "copy_helper A B TARGET".
// Prints "copying" once the first copy is about to start.
#include <cstdio>

#include "media/file_replacement.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE_A SOURCE_B TARGET\n", argv[0]);
        return 2;
    }
    std::printf("copying\n");
    std::fflush(stdout);
    for (;;) {
        for (int source = 1; source <= 2; ++source) {
            if (!media::ReplaceWithCopy(argv[source], argv[3]).ok()) return 1;
        }
    }
}
