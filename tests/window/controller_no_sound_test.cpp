// controller_no_sound_test.cpp: with no sound server and no sound card, or a
// sound server without a microphone or without an output (PipeWire names
// stand-ins then), the buttons say that nothing could be recorded or played
// and stay at rest. PARLARO_SOUND_DEVICES is set when the test desktop's
// server runs with fewer devices: then the reason is the missing device.
#include <gtest/gtest.h>

#include <cstdlib>

#include "controller_support.h"

namespace {

bool ServerLacksDevices() {
    return std::getenv("PARLARO_SOUND_DEVICES") != nullptr;
}

TEST_F(ControllerTest, WithoutSoundRecordingButtonsSayNoRecordingCouldStart) {
    for (int button : {kInstantButton, kRecordPresetButton}) {
        SCOPED_TRACE(button);
        const std::vector<std::string> shown = Click(button);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind("No recording could be started: ", 0), 0u) << shown[0];
        EXPECT_GT(shown[0].size(), std::string("No recording could be started: ").size());
        if (ServerLacksDevices()) {
            EXPECT_NE(shown[0].find("the sound server has no microphone"), std::string::npos)
                << shown[0];
        }
        EXPECT_EQ(CurrentState(), State::Idle);
        EXPECT_EQ(Label(), kStatusStart);
        EXPECT_EQ(folder->Files(),
                  (std::vector<std::string>{"tone_chime1.wav", "tone_chime2.wav"}));
    }
}

TEST_F(ControllerTest, WithoutSoundOutputAPresetSaysItCouldNotBePlayed) {
    StorePreset("0_preset.wav", 440);
    const std::vector<std::string> shown = Click(kPlayPresetButton);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("This preset could not be played: ", 0), 0u) << shown[0];
    if (ServerLacksDevices()) {
        EXPECT_NE(shown[0].find("the sound server has no output"), std::string::npos) << shown[0];
    }
    EXPECT_EQ(CurrentState(), State::Idle);
}

}  // namespace
