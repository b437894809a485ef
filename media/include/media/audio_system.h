// Readies the sound at program start, beside the window: the first click
// then finds the sound server connected.
#pragma once

namespace media {

// Connects the player to the sound server and starts the process that
// lowers other playback during announcements, in the background; returns at
// once, so that the window never waits for the sound server. A failure is
// told when a sound is played or a recording is tried. Any thread; the
// program calls it once, at start.
void StartAudioSoon();

}  // namespace media
