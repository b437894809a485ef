// The default input kept captured between recordings, its last moments held,
// so that a recording begins a little before its start command rather than
// some milliseconds after it. A stream opened at the command can hold
// nothing heard before it exists: the server takes a few milliseconds to set
// it up and sends from the next piece its source makes.
//
// What it costs: the microphone is in use for as long as the program keeps
// it (desktops show their microphone-in-use sign all that time, a Bluetooth
// headset stays in its call profile, the sound card is never suspended), and
// the client wakes for every piece the server sends.
#pragma once

namespace media {

// For the program, at its start: from now on the default input is kept
// ready at the default recording format. Opens it in the background and
// returns at once; an input that cannot be opened now is tried again after
// the next recording. Any thread; never blocks.
void KeepInputReady();

}  // namespace media
