// frame_test.cpp: the main window as built: its controls, its geometry, the
// key and close handling, and that every text and image fits the layout, at
// the text scale the test desktop runs at (tests/window/at-text-dpi.sh).
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "parlaroFrm.h"
#include "selector_entries.h"
#include "ui/text_scale.h"
#include "images/parlaroFrm_WxBitmapButton1_XPM.xpm"
#include "wx_test_support.h"

namespace {

// The desktop's text scale as the test desktop set it: Xft.dpi / 96.
double DesktopTextScale() {
    const char* dpi = std::getenv("PARLARO_TEST_DPI");
    return dpi ? std::max(std::atoi(dpi) / 96.0, 1.0) : 1.0;
}

// A length of the 100% layout at the desktop's text scale.
int Scaled(int length) {
    return static_cast<int>(std::lround(length * DesktopTextScale()));
}
wxPoint Scaled(wxPoint point) {
    return wxPoint(Scaled(point.x), Scaled(point.y));
}
wxSize Scaled(wxSize size) {
    return wxSize(Scaled(size.x), Scaled(size.y));
}

// Builds the main window, shown, for one test, and destroys it afterwards.
class FrameTest : public testing::Test {
protected:
    void SetUp() override {
        frame = new parlaroFrm(nullptr);
        frame->Show();
        PumpEventsUntil([this] { return frame->IsShownOnScreen(); });
        PumpEventsFor(std::chrono::milliseconds(100));
    }

    void TearDown() override {
        if (!frame) return;
        frame->Destroy();
        PumpEventsUntil([] { return wxTopLevelWindows.IsEmpty(); });
    }

    template <typename Control>
    Control* Find(const char* name) {
        return dynamic_cast<Control*>(wxWindow::FindWindowByName(name, frame));
    }

    parlaroFrm* frame = nullptr;
};

struct ControlLayout {
    const char* name;
    int id;
    wxPoint position;
    wxSize size;  // wxDefaultSize: sized by the control itself
};

const ControlLayout kLayout[] = {
    {"WxStaticText1", 1005, {159, 69}, wxDefaultSize},
    {"WxComboBox1", 1004, {159, 5}, {114, 21}},
    {"WxBitmapButton3", 1003, {3, 4}, {153, 81}},
    {"WxBitmapButton2", 1002, {236, 30}, {36, 38}},
    {"WxBitmapButton1", 1001, {160, 30}, {75, 38}},
};

const char* const kStatusTexts[] = {
    " Click a button to start ", "Click to stop recording",        "Recording finished..",
    "Playing Back..      ",      "Done..                        ",
};

TEST_F(FrameTest, HasItsFiveControlsWithIdentifiersNamesAndPlaces) {
    EXPECT_EQ(frame->GetChildren().GetCount(), std::size(kLayout));
    for (const ControlLayout& expected : kLayout) {
        SCOPED_TRACE(expected.name);
        wxWindow* control = frame->FindWindow(expected.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetName(), expected.name);
        EXPECT_EQ(control->GetParent(), frame);
        EXPECT_EQ(control->GetPosition(), Scaled(expected.position));
        if (expected.size != wxDefaultSize) {
            EXPECT_EQ(control->GetSize(), Scaled(expected.size));
        }
    }
    EXPECT_NE(Find<wxStaticText>("WxStaticText1"), nullptr);
    EXPECT_NE(Find<wxComboBox>("WxComboBox1"), nullptr);
    for (const char* button : {"WxBitmapButton1", "WxBitmapButton2", "WxBitmapButton3"}) {
        EXPECT_NE(Find<wxBitmapButton>(button), nullptr) << button;
    }
}

TEST_F(FrameTest, FrameHasTitleStyleAndIcon) {
    EXPECT_EQ(frame->GetTitle(), "parlaro v0.9");
    EXPECT_EQ(frame->GetId(), 1);
    EXPECT_EQ(frame->GetWindowStyleFlag(), 0x20009C00);
    EXPECT_FALSE(frame->GetIcon().IsOk());
}

// Whatever the window manager's title bar takes, the client area is what the
// layout needs; the outer size is that plus the decorations.
TEST_F(FrameTest, ClientAreaIsWhatTheLayoutNeeds) {
    EXPECT_EQ(frame->GetClientSize(), Scaled(wxSize(281, 91)));
    const char* manager = std::getenv("PARLARO_TEST_WM");
    // openbox's title bar and borders, in screen pixels whatever GDK_SCALE says.
    const bool plainOpenbox = manager && std::string(manager) == "openbox" &&
                              DesktopTextScale() == 1.0 && !std::getenv("GDK_SCALE");
    if (plainOpenbox) {
        EXPECT_EQ(frame->GetSize(), wxSize(283, 112));
    }
}

TEST_F(FrameTest, LabelStartsWithItsGreeting) {
    EXPECT_EQ(Find<wxStaticText>("WxStaticText1")->GetLabel(), " Click a button to start ");
}

TEST_F(FrameTest, SelectorOffersTheNinePresetsAndStartsOnTheFirst) {
    wxComboBox* selector = Find<wxComboBox>("WxComboBox1");
    ASSERT_EQ(selector->GetCount(), 9u);
    for (unsigned i = 0; i < 9; ++i) {
        EXPECT_EQ(selector->GetString(i), wxString::Format("Announcement #%u", i + 1));
    }
    EXPECT_EQ(selector->GetCurrentSelection(), 0);
    EXPECT_EQ(selector->GetValue(), "Announcement #1");
    EXPECT_TRUE(selector->HasFlag(wxCB_READONLY));
}

TEST_F(FrameTest, SelectorRefusesTypedText) {
    wxComboBox* selector = Find<wxComboBox>("WxComboBox1");
    selector->SetFocus();
    PumpEventsUntil([selector] { return selector->HasFocus(); });
    wxUIActionSimulator typist;
    typist.Text("xyz 12");
    typist.Char(WXK_BACK);
    PumpEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(selector->GetValue(), "Announcement #1");
    EXPECT_EQ(selector->GetCurrentSelection(), 0);
}

TEST_F(FrameTest, LetterAIsSwallowedAndOtherKeysPassOn) {
    struct KeyCase {
        int key;
        bool swallowed;
    };
    const KeyCase cases[] = {
        {'a', true},  {'A', true},  {'b', false},        {'B', false},
        {'1', false}, {' ', false}, {WXK_RETURN, false}, {WXK_ESCAPE, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key);
        wxKeyEvent event(wxEVT_CHAR);
        event.m_keyCode = c.key;
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
        EXPECT_EQ(event.GetSkipped(), !c.swallowed);
    }
}

TEST_F(FrameTest, ClosingDestroysTheFrame) {
    frame->Close();
    EXPECT_TRUE(wxPendingDelete.Member(frame));
    EXPECT_TRUE(PumpEventsUntil([] { return wxTopLevelWindows.IsEmpty(); }));
    frame = nullptr;
}

// The layout is in fixed pixels; with the theme's default font and padding
// the label runs off the window, the selector shows half its entry and the
// small button half its image. These check what the toolkit needs against
// what the layout gives.
TEST_F(FrameTest, EveryStatusTextFitsInTheWindow) {
    wxStaticText* label = Find<wxStaticText>("WxStaticText1");
    const wxSize client = frame->GetClientSize();
    for (const char* text : kStatusTexts) {
        SCOPED_TRACE(text);
        label->SetLabel(text);
        PumpEventsFor(std::chrono::milliseconds(20));
        const wxRect shown = label->GetRect();
        EXPECT_GE(shown.width, label->GetBestSize().x);
        EXPECT_LE(shown.GetRight(), client.x - 1);
        EXPECT_LE(shown.GetBottom(), client.y - 1);
    }
}

TEST_F(FrameTest, SelectorShowsTheWholeOfEveryEntry) {
    wxComboBox* selector = Find<wxComboBox>("WxComboBox1");
    EXPECT_LE(selector->GetBestSize().y, selector->GetSize().y);
    ExpectEverySelectorEntryFits(selector);
}

TEST_F(FrameTest, EveryButtonShowsItsWholeImage) {
    for (const char* name : {"WxBitmapButton1", "WxBitmapButton2", "WxBitmapButton3"}) {
        SCOPED_TRACE(name);
        wxBitmapButton* button = Find<wxBitmapButton>(name);
        const int grown = static_cast<int>(DesktopTextScale());
        EXPECT_EQ(button->GetBitmap().GetSize(), wxSize(32, 32) * grown);
        const wxSize needed = button->GetBestSize();
        EXPECT_LE(needed.x, button->GetSize().x);
        EXPECT_LE(needed.y, button->GetSize().y);
    }
}

}  // namespace

namespace {

struct ScaleCase {
    double factor;
    wxPoint position;  // (159, 69) of the 100% layout
    wxSize client;     // (281, 91) of the 100% layout
    int imageSide;     // of a 32 x 32 button image
};

// Xft.dpi 96, 120, 144 and 192: text at 100%, 125%, 150% and 200%.
const ScaleCase kScaleCases[] = {
    {1.0, {159, 69}, {281, 91}, 32},
    {1.25, {199, 86}, {351, 114}, 32},
    {1.5, {239, 104}, {422, 137}, 32},
    {2.0, {318, 138}, {562, 182}, 64},
};

TEST(TextScaleTest, GrowsTheLayoutKeepingItsProportionsAndImagesByWholeSteps) {
    for (const ScaleCase& c : kScaleCases) {
        SCOPED_TRACE(c.factor);
        const TextScale scaled(c.factor);
        EXPECT_EQ(scaled(wxPoint(159, 69)), c.position);
        EXPECT_EQ(scaled(wxSize(281, 91)), c.client);
        const wxBitmap image = scaled.Image(parlaroFrm_WxBitmapButton1_XPM);
        EXPECT_EQ(image.GetSize(), wxSize(c.imageSide, c.imageSide));
    }
}

}  // namespace
