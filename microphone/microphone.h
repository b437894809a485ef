// The recorder module: the program-wide recording state and the two calls that
// start a recording from the default input and save it to
// "LastAnnouncement.wav" in the working directory.
#pragma once

#include "media/saved_recording.h"
#include "parlaro/result.h"

#include <chrono>
#include <cstdint>

extern bool microphone_stat;       // a preset recording is in progress
extern bool microphone_asap_stat;  // an instant-announcement recording is in progress
extern int32_t mic_lag_ms;         // wait before stopping a recording, and before playing it back

// A recording whose loudest sample stays below this (-60 dBFS) holds nothing
// that was heard: a muted source delivers digital zero, an unplugged or dead
// microphone a noise floor far below it, while quiet speech at a distance
// still peaks around -40 dBFS.
constexpr double kHeardPeak = 0.001;

// How a call went: on failure its kind and why, in plain words for the
// operator; when it worked, maybe a note still worth telling (e.g. the input
// was lost mid-recording; what was recorded up to then is saved). After a
// successful CloseMicrophone, `value` is the recording just saved, which
// reads exactly that file whatever is put under "LastAnnouncement.wav" later.
using MicrophoneResult = parlaro::ResultWith<media::SavedRecording>;

// Both calls block, OpenMicrophone on the sound server (a few seconds at
// most), CloseMicrophone for the last words and the disk; the program makes
// them on the GUI thread.

// The click that starts a recording comes when the operator lets go of the
// button (mouse button or key): the press comes 60 to 150 ms before it.
// Readied at the press, the microphone is already capturing at the click,
// and the recording holds the first word whole. Neither call blocks.
//
// At the press of a button that would start a recording: readies the
// microphone until the release, for at most kReadyWhilePressed.
void ReadyMicrophone();
// At the release: a microphone readied and not taken by a recording is let
// go kReadyAfterRelease later (the pointer was dragged off the button, so no
// click came). At rest nothing captures the microphone.
void LetMicrophoneGoSoon();
constexpr auto kReadyWhilePressed = std::chrono::seconds(10);
constexpr auto kReadyAfterRelease = std::chrono::milliseconds(1500);

// Opens the recording device under the alias "MicSound", sets its format and
// starts recording. On failure nothing is left open.
MicrophoneResult OpenMicrophone();
// Saves everything recorded since OpenMicrophone to "LastAnnouncement.wav",
// replacing an earlier file only when the new one is complete, and closes the
// device. On failure an earlier file is left as it was.
MicrophoneResult CloseMicrophone();
