// One play's way to the speakers, whatever sound system carries it: a
// stream of interleaved float frames at the output's rate, made corked, fed
// as the output makes room, let go, and played out. It tells how far it has
// been heard. The player's logic is above it; a back-end (media/pulse/) is
// behind it. Every method may be called from any thread.
#pragma once

#include "parlaro/result.h"

#include <chrono>

namespace media {

// What a stream must know of its output before it is made: the rate to play
// at, and how much the output may take from it at once, which has to be
// written before it plays (less is an underrun at its first block).
struct OutputShape {
    int rate = 48000;
    long long start_frames = 0;
};

// Every stream plays two channels: the readers convert each file to them.
constexpr int kOutputChannels = 2;

class OutputStream {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~OutputStream() = default;

    // Waits until the output has room, or the stream is cut or lost, or
    // `deadline` passes; then writes as much of `frames` frames of `samples`
    // as there is room for and returns how many it wrote. Fails with
    // Failure::Stopped once cut, and with Failure::DeviceLost when the
    // output no longer takes sound (gone, or no room by `deadline`).
    virtual parlaro::ResultWith<long long> Write(const float* samples, long long frames,
                                                 Clock::time_point deadline) = 0;
    // Lets the corked stream play. Best effort: a stream the output no
    // longer plays is told by Playing().
    virtual void Start() = 0;
    // Waits until everything written has been heard, or the stream is cut
    // or lost, or `deadline` passes.
    virtual void Drain(Clock::time_point deadline) = 0;
    // Frames heard so far, by the output's clock: what the output (and a
    // tunnel's far end) still holds counts as not heard, so it stands still
    // short of the end of what was written.
    virtual long long HeardFrames() = 0;
    // Whether frame `end` - 1 has been heard where the clock stands still
    // short of it: after what the output held when it took frame `end` - 1.
    virtual bool LastSampleHeard(long long end) = 0;
    // Whether the output still plays the stream.
    virtual bool Playing() = 0;
    // Makes every wait return at once, and Write fail with Failure::Stopped
    // from now on; what the output holds plays on until Stop.
    virtual void Interrupt() = 0;
    // Cuts the sound at once, interrupting what waits.
    virtual void Stop() = 0;
};

}  // namespace media
