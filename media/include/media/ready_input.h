// The default input readied for a recording that is about to start. A
// stream opened at the start command holds nothing heard before it exists:
// the server takes a few milliseconds to set it up (up to a cycle of its
// graph on PipeWire) and sends from the next piece its source makes. The
// press of a mouse button comes 60 to 150 ms before its release, the click
// that starts a recording: an input opened at the press is capturing by the
// click, and the recording then begins a little before it.
//
// Only for as long as asked: an input held at rest would keep the
// desktop's microphone-in-use sign lit all day (GNOME Shell and KDE Plasma
// count any capture stream, corked or not), a Bluetooth headset in its call
// profile and the sound card awake, and wake the program for every piece.
#pragma once

#include <chrono>

namespace media {

// Opens the default input in the background, unless it is open or opening
// already, and keeps it until `hold` from now; then it is closed, unless a
// recording took it first. A later call sets a new end, sooner or later.
// A failure to open is told by the recording, which then opens its own.
// Any thread; never blocks.
void ReadyInputFor(std::chrono::milliseconds hold);
// An input readied and not yet taken is closed `hold` from now at the
// latest. Opens nothing. Any thread; never blocks.
void LetReadyInputGoWithin(std::chrono::milliseconds hold);

}  // namespace media
