// Other playback makes way during an announcement: the program's side of
// parlaro-duck, the small process that lowers every other stream on the
// default output and puts it back. Being a process of its own, it puts the
// volumes back however the program ends (a kill -9 too): its input then
// reaches its end.
#pragma once

#include "media/result.h"

#include <chrono>
#include <optional>
#include <string>

namespace media {

// Calls come from one thread at a time.
class MusicDucking {
public:
    MusicDucking();
    ~MusicDucking();  // restores, ends the process
    MusicDucking(const MusicDucking&) = delete;
    MusicDucking& operator=(const MusicDucking&) = delete;

    // Lowers other playback on the default output; returns once done, or
    // after a short bound. Fails with Failure::NoAudio when the helper cannot
    // start or does not answer in time; a ducking that cannot be done never
    // stops an announcement, so callers go on without it.
    Result Lower();
    // Puts it back (may return before the volumes are restored).
    void Restore();
    // Starts the helper now, so that the first Lower is quick.
    void Prepare();

private:
    using Clock = std::chrono::steady_clock;

    Result Start();
    void Stop();
    Result Send(const std::string& command);
    // The next answer line; none when none came before `deadline`.
    std::optional<std::string> NextLine(Clock::time_point deadline);

    int helper_ = -1;       // its process id
    int channel_ = -1;      // our end of the socket pair; the helper's input and output
    std::string received_;  // answer text read but not yet taken as a line
    unsigned long last_command_ = 0;
};

// Where MusicDucking finds parlaro-duck from now on, instead of beside the
// running program or in the installed libexec folder (tests, whose binaries
// sit elsewhere). Set it before any ducking starts.
void SetDuckingHelperPath(const std::string& path);

}  // namespace media
