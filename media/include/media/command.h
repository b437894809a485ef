// The device command strings: a small command language for opening a
// wave-audio recorder under an alias, setting its format, recording, saving
// and closing it. Recognised commands (keywords in any case):
//   OPEN NEW TYPE WAVEAUDIO ALIAS <alias>
//   SET <alias> [TIME FORMAT MS|MILLISECONDS|SAMPLES|BYTES] [BITSPERSAMPLE 8|16|32]
//       [CHANNELS 1|2] [SAMPLESPERSEC <rate>] [BYTESPERSEC <n>] [ALIGNMENT <n>]
//   RECORD <alias>          starts, or goes on after STOP
//   STOP <alias>
//   SAVE <alias> <file>     ends the recording and saves it; "..." quotes a name with spaces
//   CLOSE <alias>|ALL       an unsaved recording is discarded
// A new recorder records 16-bit mono at 16000 samples per second until SET
// says otherwise. Nothing in a command is ever handed to a shell.
//
// Threads: any thread, one command at a time (commands from several threads
// wait for each other). A command may block: OPEN and SET for the sound
// server (a few seconds at most), STOP and SAVE for the last words (a third
// of a second at most), RECORD and SAVE for the disk. Not for a
// keep_waiting callback.
#pragma once

#include "media/saved_recording.h"
#include "parlaro/result.h"

#include <string_view>

namespace media {

// Sends one device command string (keywords case-insensitive), e.g.
// "OPEN NEW TYPE WAVEAUDIO ALIAS MicSound". Failure::Usage when the command
// itself is wrong; otherwise what the recorder behind it says. A SAVE that
// worked gives back the recording it saved; every other command gives back
// an empty one.
parlaro::ResultWith<SavedRecording> SendCommand(std::string_view command);

}  // namespace media
