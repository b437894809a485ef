// recording_start_test.cpp: a recording started by a real press and release
// of a record button, with the mouse or with a key on the focused button,
// holds what the microphone heard from the release (the click) on: the
// window readies the microphone at the press.
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <cmath>

#include "controller_support.h"
#include "wx_test_support.h"

namespace {

using namespace media_test;
using namespace std::chrono_literals;

constexpr int kRate = 16000;

// How the button is pressed: with the mouse (key 0) or a key.
struct PressCase {
    const char* name;
    int key;
};

class RecordingStartFromThePress : public ControllerTest,
                                   public testing::WithParamInterface<PressCase> {};

TEST_P(RecordingStartFromThePress, HoldsWhatWasHeardFromTheReleaseOn) {
    const PressCase& press = GetParam();
    const std::vector<float> feed = WriteRoomNoise("noise.wav", kRate, 5);
    test_support::SoundCapture watch(test_support::MicrophoneFeedOptions(kRate));
    ASSERT_TRUE(watch.running());
    watch.WaitForSamples(1, 5s);
    const pid_t feeder = StartFeedingMicrophone("noise.wav");
    PumpEventsFor(1500ms);

    // Pressed about as long as a person presses a mouse button or a key.
    wxWindow* button = frame->FindWindow(kRecordPresetButton);
    wxUIActionSimulator input;
    if (press.key == 0) {
        const wxRect area = button->GetScreenRect();
        input.MouseMove(area.GetLeft() + area.GetWidth() / 2, area.GetTop() + area.GetHeight() / 2);
        PumpEventsFor(100ms);
        input.MouseDown();
    } else {
        button->SetFocus();
        PumpEventsFor(100ms);
        ASSERT_EQ(wxWindow::FindFocus(), button);
        input.KeyDown(press.key);
    }
    PumpEventsFor(90ms);
    // Taken before the release is sent: the click comes a little later, so
    // what was lost, if anything, looks larger than it is.
    const auto click = std::chrono::steady_clock::now();
    if (press.key == 0) {
        input.MouseUp();
    } else {
        input.KeyUp(press.key);
    }
    ASSERT_TRUE(PumpEventsUntil([] { return CurrentState() == State::PresetRecording; }));
    recordingStartedAt = wxGetLocalTimeMillis();
    PumpEventsFor(1000ms);
    EXPECT_EQ(Click(kRecordPresetButton), std::vector<std::string>{});
    Finish(feeder, SIGTERM);

    const Wave recorded = ReadWave("LastAnnouncement.wav");
    const double lead = SecondsHeardBefore(recorded.samples, feed, watch, click);
    ASSERT_FALSE(std::isnan(lead));
    std::printf("%s: the recording begins %.1f ms before the release\n", press.name, 1000 * lead);
    EXPECT_GE(lead, 0.0) << "what was said right after the click is missing";
    EXPECT_LT(lead, 0.1) << "the recording begins with audio from well before the click";
}

INSTANTIATE_TEST_SUITE_P(Presses, RecordingStartFromThePress,
                         testing::Values(PressCase{"Mouse", 0}, PressCase{"Space", WXK_SPACE},
                                         PressCase{"Return", WXK_RETURN}),
                         [](const testing::TestParamInfo<PressCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
