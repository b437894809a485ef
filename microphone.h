// The recorder module: the program-wide recording state and the two calls that
// start a recording from the default input and save it to
// "LastAnnouncement.wav" in the working directory.
#pragma once

#include <cstdint>
#include <string>

extern bool microphone_stat;       // a preset recording is in progress
extern bool microphone_asap_stat;  // an instant-announcement recording is in progress
extern int32_t mic_lag_ms;         // wait before stopping a recording, and before playing it back

// A recording whose loudest sample stays below this (-60 dBFS) holds nothing
// that was heard: a muted source delivers digital zero, an unplugged or dead
// microphone a noise floor far below it, while quiet speech at a distance
// still peaks around -40 dBFS.
constexpr double kHeardPeak = 0.001;

struct MicrophoneResult {
    bool ok = true;
    std::string error;  // if !ok: why, in plain words for the operator
    std::string note;   // if ok: something still worth telling (e.g. the input was lost
                        // mid-recording; what was recorded up to then is saved)
    // After a successful CloseMicrophone: a path that reads exactly the file
    // just saved, until the next CloseMicrophone, whatever is put under
    // "LastAnnouncement.wav" meanwhile.
    std::string recording;
};

// Opens the recording device under the alias "MicSound", sets its format and
// starts recording. On failure nothing is left open.
MicrophoneResult OpenMicrophone();
// Saves everything recorded since OpenMicrophone to "LastAnnouncement.wav",
// replacing an earlier file only when the new one is complete, and closes the
// device. On failure an earlier file is left as it was.
MicrophoneResult CloseMicrophone();
