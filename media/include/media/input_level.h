// The microphone's level while it captures, for a meter in the window: the
// loudest sample of each 100 ms, and whether any sample reached full scale.
#pragma once

namespace media {

struct InputLevel {
    double peak = 0;       // 0 to 1 of full scale; 0 when nothing captures
    bool clipped = false;  // a sample reached full scale since the last read
};

// The level of the 100 ms the microphone gave latest, paced out: captured
// audio comes in pieces of up to 200 ms, whose 100 ms blocks this gives one
// after another, each in its own 100 ms after the piece came. Any thread;
// never blocks, and the capture never waits for it.
InputLevel ReadInputLevel();

}  // namespace media
