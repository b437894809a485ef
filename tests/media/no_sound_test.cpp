// Without any sound server or sound card: the recorder and the player report
// failure at once, and no file is written or replaced.
#include "microphone/microphone.h"

#include "media/player.h"

#include "audio_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace media_test;

// Each test works on relative names inside its own ScratchFolder and judges the recorder by its
// results and by what the folder holds afterwards, the player by its results alone.
constexpr char kLast[] = "LastAnnouncement.wav";

TEST(NoSound, RecorderReportsFailureAndKeepsEarlierFile) {
    ScratchFolder folder("no-sound");
    WriteTone(kLast, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.3, 300);
    // Read before the recorder is touched, so that a rewrite under the same name would show as
    // changed bytes.
    const std::string earlier = FileBytes(kLast);

    const MicrophoneResult opened = OpenMicrophone();
    EXPECT_FALSE(opened.ok());
    EXPECT_NE(opened.error.find("No recording device"), std::string::npos) << opened.error;
    const MicrophoneResult closed = CloseMicrophone();
    EXPECT_FALSE(closed.ok());
    EXPECT_FALSE(closed.error.empty());

    EXPECT_EQ(FileBytes(kLast), earlier);
    // The exact listing also catches a stray extra file, which comparing the bytes would miss.
    EXPECT_EQ(folder.Files(), std::vector<std::string>{kLast});
}

TEST(NoSound, RecorderWritesNoFileWhereThereWasNone) {
    ScratchFolder folder("no-sound-empty");
    EXPECT_FALSE(OpenMicrophone().ok());
    EXPECT_FALSE(CloseMicrophone().ok());
    EXPECT_EQ(folder.Files(), std::vector<std::string>{});
}

TEST(NoSound, PlayerReportsFailure) {
    ScratchFolder folder("no-sound-play");
    // A readable two-second tone, so the failures below come from the missing output and not from
    // the input.
    WriteTone("tone.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2.0, 300);
    EXPECT_FALSE(media::PlaySound("tone.wav", media::PlayMode::UntilHeard).ok());
    EXPECT_FALSE(media::PlaySound("tone.wav", media::PlayMode::Background).ok());
    EXPECT_FALSE(media::PlayAnnouncement("tone.wav", "tone.wav", "tone.wav").ok());
}

}  // namespace
