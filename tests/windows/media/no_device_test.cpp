// A desktop without sound devices (PARLARO_SOUND_DEVICES=""): playing and
// recording say so in plain words. Run on such a desktop alone
// (tests/windows/media.sh does): with devices these must fail.
#include "host.h"
#include "media/command.h"
#include "media/player.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace windows_test {
namespace {

TEST(NoDevice, PlayingSaysThereIsNoOutput) {
    const std::string folder = HostScratch() + "/no-output";
    std::filesystem::create_directories(WindowsPath(folder));
    std::filesystem::current_path(WindowsPath(folder));
    WriteTone("chime.wav", 48000, 2, 0.2, 660, 0.3);
    const parlaro::Result played = media::PlaySound("chime.wav", media::PlayMode::UntilHeard);
    EXPECT_EQ(played.failure, parlaro::Failure::NoAudio);
    EXPECT_EQ(played.error,
              "No sound output device could be opened (the sound server has no output).");
}

TEST(NoDevice, RecordingSaysThereIsNoMicrophone) {
    const auto opened = media::SendCommand("OPEN NEW TYPE WAVEAUDIO ALIAS speech");
    EXPECT_EQ(opened.failure, parlaro::Failure::NoAudio);
    EXPECT_EQ(opened.error, "No recording device could be opened (the system has no microphone).");
}

}  // namespace
}  // namespace windows_test
