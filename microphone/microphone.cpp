// The recorder module: the recording state and the device command strings
// that start and save a recording.
#include "microphone/microphone.h"

#include "media/command.h"
#include "media/ready_input.h"

bool microphone_stat = false;
bool microphone_asap_stat = false;
int32_t mic_lag_ms = 500;

namespace {

// Sends every command in order, even after one failed, and reports the first
// failure, or else the first note worth telling and the recording a SAVE
// gave back.
template <size_t N>
MicrophoneResult SendAll(const char* const (&commands)[N]) {
    MicrophoneResult result{media::SavedRecording()};
    for (const char* command : commands) {
        parlaro::ResultWith<media::SavedRecording> sent = media::SendCommand(command);
        if (!sent.ok() && result.ok()) {
            result.failure = sent.failure;
            result.error = sent.error;
        }
        if (result.note.empty()) result.note = sent.note;
        if (!sent.value.empty()) result.value = std::move(sent.value);
    }
    if (!result.ok()) {
        result.note.clear();
        result.value = media::SavedRecording();
    }
    return result;
}

}  // namespace

MicrophoneResult OpenMicrophone() {
    static const char* const kOpen[] = {
        "OPEN NEW TYPE WAVEAUDIO ALIAS MicSound",
        "SET MicSound TIME FORMAT MS BITSPERSAMPLE 16 CHANNELS 1 SAMPLESPERSEC 16000 BYTESPERSEC "
        "32000",
        "Record MicSound",
    };
    MicrophoneResult result = SendAll(kOpen);
    if (!result.ok()) {
        // The caller stays idle after a failed open and never calls
        // CloseMicrophone: release the alias here, or the next open would
        // find it still in use. When the open itself failed there is nothing
        // to close and this fails harmlessly, so its result is not looked at.
        static_cast<void>(media::SendCommand("CLOSE MicSound"));
    }
    return result;
}

MicrophoneResult CloseMicrophone() {
    static const char* const kClose[] = {
        "SAVE MicSound LastAnnouncement.wav",
        "CLOSE MicSound",
    };
    return SendAll(kClose);
}

void ReadyMicrophone() {
    media::ReadyInputFor(kReadyWhilePressed);
}

void LetMicrophoneGoSoon() {
    media::LetReadyInputGoWithin(kReadyAfterRelease);
}
