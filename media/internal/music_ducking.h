// Other playback makes way during an announcement: lowered on the default
// output while it plays, and put back after, however the program ends. A
// back-end (media/pulse/) defines Make and what it returns.
#pragma once

#include "parlaro/result.h"

#include <memory>

namespace media {

// Calls come from one thread at a time.
class MusicDucking {
public:
    static std::unique_ptr<MusicDucking> Make();
    virtual ~MusicDucking() = default;  // restores

    // Lowers other playback on the default output; returns once done, or
    // after a short bound. Fails with Failure::NoAudio when it cannot be
    // done in time; a ducking that cannot be done never stops an
    // announcement, so callers go on without it.
    virtual parlaro::Result Lower() = 0;
    // Puts it back (may return before the volumes are restored).
    virtual void Restore() = 0;
    // Makes ready now, so that the first Lower is quick.
    virtual void Prepare() = 0;
};

}  // namespace media
