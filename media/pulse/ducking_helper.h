// Music ducking through parlaro-duck, the small process that lowers every
// other stream on the default output and puts it back. Being a process of
// its own, it puts the volumes back however the program ends (a kill -9
// too): its input then reaches its end.
#pragma once

#include "internal/music_ducking.h"
#include "parlaro/result.h"

#include <chrono>
#include <optional>
#include <string>

namespace media {

class DuckingHelper final : public MusicDucking {
public:
    DuckingHelper();
    ~DuckingHelper() override;  // restores, ends the process
    DuckingHelper(const DuckingHelper&) = delete;
    DuckingHelper& operator=(const DuckingHelper&) = delete;

    // Fails when the helper cannot start or does not answer in time.
    parlaro::Result Lower() override;
    void Restore() override;
    // Starts the helper now.
    void Prepare() override;

private:
    using Clock = std::chrono::steady_clock;

    parlaro::Result Start();
    void Stop();
    parlaro::Result Send(const std::string& command);
    // The next answer line; none when none came before `deadline`.
    std::optional<std::string> NextLine(Clock::time_point deadline);

    int helper_ = -1;       // its process id
    int channel_ = -1;      // our end of the socket pair; the helper's input and output
    std::string received_;  // answer text read but not yet taken as a line
    unsigned long last_command_ = 0;
};

// Where DuckingHelper finds parlaro-duck from now on, instead of beside the
// running program or in the installed libexec folder (tests, whose binaries
// sit elsewhere). Set it before any ducking starts.
void SetDuckingHelperPath(const std::string& path);

}  // namespace media
