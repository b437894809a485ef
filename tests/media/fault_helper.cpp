// Records or plays in a process of its own, for tests that break the sound
// server under it or kill it at random moments. Each line it prints is one
// step done; "failed: ..." and "note: ..." carry the text the operator would
// be shown.
//   fault_helper record        record until a file "stop" appears, then save
//   fault_helper play FILE     play FILE until heard
//   fault_helper cycle SEED    record and save short recordings without end
//   fault_helper announce      start audio as the program does, then play
//                              chime1.wav, message.wav, chime2.wav each
//                              time a file go1, go2... appears, until "stop"
//                              (saying when each returned, on the steady clock)
#include "microphone/microphone.h"

#include "media/audio_system.h"
#include "media/player.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Prints how a call went: "<done>", then a note if there is one.
bool Report(const MicrophoneResult& result, const char* done) {
    if (!result.ok()) {
        Say("failed: " + result.error);
        return false;
    }
    Say(done);
    if (!result.note.empty()) Say("note: " + result.note);
    return true;
}

int Record() {
    if (!Report(OpenMicrophone(), "recording")) return 1;
    while (access("stop", F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Report(CloseMicrophone(), "saved") ? 0 : 1;
}

int Play(const std::string& path) {
    Say("playing");
    const parlaro::Result played = media::PlaySound(path, media::PlayMode::UntilHeard);
    if (!played.ok()) {
        Say("failed: " + played.error);
        return 1;
    }
    Say("played");
    return 0;
}

int Cycle(unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> milliseconds(20, 300);
    for (;;) {
        if (!Report(OpenMicrophone(), "recording")) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(random)));
        if (!Report(CloseMicrophone(), "saved")) return 1;
    }
}

int Announce() {
    media::StartAudioSoon();
    Say("started");
    for (int round = 1;; ++round) {
        const std::string go = "go" + std::to_string(round);
        while (access(go.c_str(), F_OK) != 0) {
            if (access("stop", F_OK) == 0) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const parlaro::Result played =
            media::PlayAnnouncement("chime1.wav", "message.wav", "chime2.wav");
        const auto returned = std::chrono::steady_clock::now().time_since_epoch();
        Say("returned " + std::to_string(round) + " at " +
            std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(returned).count()));
        Say(played.ok() ? "played " + std::to_string(round)
                        : "failed " + std::to_string(round) + ": " + played.error);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "record" && argc == 2) return Record();
    if (mode == "play" && argc == 3) return Play(argv[2]);
    if (mode == "cycle" && argc == 3) return Cycle(static_cast<unsigned>(std::atol(argv[2])));
    if (mode == "announce" && argc == 2) return Announce();
    std::fprintf(stderr, "usage: %s record | play FILE | cycle SEED | announce\n", argv[0]);
    return 2;
}
