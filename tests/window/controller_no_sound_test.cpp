// controller_no_sound_test.cpp: with no sound server and no sound card, the
// record buttons say that no recording could be started and stay at rest.
#include <gtest/gtest.h>

#include "controller_support.h"

namespace {

TEST_F(ControllerTest, WithoutSoundRecordingButtonsSayNoRecordingCouldStart) {
    for (int button : {kInstantButton, kRecordPresetButton}) {
        SCOPED_TRACE(button);
        const std::vector<std::string> shown = Click(button);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind("No recording could be started: ", 0), 0u) << shown[0];
        EXPECT_GT(shown[0].size(), std::string("No recording could be started: ").size());
        EXPECT_EQ(CurrentState(), State::Idle);
        EXPECT_EQ(Label(), kStatusStart);
        EXPECT_EQ(folder->Files(),
                  (std::vector<std::string>{"tone_chime1.wav", "tone_chime2.wav"}));
    }
}

}  // namespace
