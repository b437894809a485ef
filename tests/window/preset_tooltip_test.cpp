// preset_tooltip_test.cpp: the selector tells what the chosen preset holds,
// in its tooltip and to screen readers, and keeps it current when a preset
// is recorded again, by this window or by another program in the folder.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <wx/combobox.h>

#include <gtk/gtk.h>
#include <utime.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "audio_rig.h"
#include "parlaroFrm.h"
#include "wx_test_support.h"

namespace {

// 14 March 2026, 09:26:53 local time.
std::time_t RecordedAt() {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 14;
    when.tm_hour = 9;
    when.tm_min = 26;
    when.tm_sec = 53;
    when.tm_isdst = -1;
    return std::mktime(&when);
}

// A recording of `seconds` as the program makes them, dated RecordedAt().
void WriteRecording(const std::string& path, double seconds) {
    media_test::WriteTone(path, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, seconds, 440);
    const utimbuf times{RecordedAt(), RecordedAt()};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

class PresetTooltipTest : public testing::Test {
protected:
    void SetUp() override {
        WriteRecording("2_preset.wav", 3.2);
        frame = new parlaroFrm(nullptr);
        frame->Show();
        PumpEventsUntil([this] { return frame->IsShownOnScreen(); });
        selector = dynamic_cast<wxComboBox*>(wxWindow::FindWindowByName("WxComboBox1", frame));
        ASSERT_NE(selector, nullptr);
    }

    void TearDown() override {
        frame->Destroy();
        PumpEventsUntil([] { return wxTopLevelWindows.IsEmpty(); });
    }

    // Chooses an entry as the operator does: through the list itself.
    void Choose(int preset) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(selector->GetHandle()), preset);
        PumpEventsFor(std::chrono::milliseconds(50));
    }

    std::string Tooltip() const { return selector->GetToolTipText().ToStdString(); }
    std::string ScreenReaderDescription() const {
        AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(selector->GetHandle()));
        const char* description = atk_object_get_description(accessible);
        return description ? description : "";
    }

    media_test::ScratchFolder folder{"preset-tooltip"};
    parlaroFrm* frame = nullptr;
    wxComboBox* selector = nullptr;
};

const char kThirdRecorded[] = "Announcement #3: 3 s, recorded 03/14/26 09:26:53";

TEST_F(PresetTooltipTest, SaysTheChosenPresetIsEmptyOrItsLengthAndWhenRecorded) {
    struct Case {
        int preset;
        std::string said;
    };
    const Case cases[] = {
        {0, "Announcement #1: empty"},
        {2, kThirdRecorded},
        {8, "Announcement #9: empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Choose(c.preset);
        EXPECT_EQ(Tooltip(), c.said);
        EXPECT_EQ(ScreenReaderDescription(), c.said);
    }
}

// What GTK draws for each entry of the open list: its text, and whether it
// is greyed (the entry's renderer as the list sets it up for that row).
TEST_F(PresetTooltipTest, GreysTheEmptyPresetsInTheOpenListKeepingTheirTexts) {
    GtkComboBox* combo = GTK_COMBO_BOX(selector->GetHandle());
    GtkTreeModel* model = gtk_combo_box_get_model(combo);
    GtkCellArea* area = gtk_cell_layout_get_area(GTK_CELL_LAYOUT(combo));
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
    ASSERT_NE(cells, nullptr);
    GObject* renderer = G_OBJECT(cells->data);
    g_list_free(cells);
    for (int preset = 0; preset < 9; ++preset) {
        SCOPED_TRACE(preset);
        GtkTreeIter row;
        ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &row, nullptr, preset));
        gtk_cell_area_apply_attributes(area, model, &row, FALSE, FALSE);
        gchar* text = nullptr;
        gboolean greyed = FALSE;
        g_object_get(renderer, "text", &text, "foreground-set", &greyed, nullptr);
        EXPECT_EQ(std::string(text ? text : ""), "Announcement #" + std::to_string(preset + 1));
        EXPECT_EQ(static_cast<bool>(greyed), preset != 2);
        g_free(text);
    }
}

TEST_F(PresetTooltipTest, FollowsARecordingMadeByAnotherProgramInTheFolder) {
    Choose(0);
    ASSERT_EQ(Tooltip(), "Announcement #1: empty");
    // Another program stores a preset as this one does: complete, then
    // renamed over the preset.
    WriteRecording(".incoming.wav", 7.0);
    ASSERT_EQ(std::rename(".incoming.wav", "0_preset.wav"), 0);
    const std::string stored = "Announcement #1: 7 s, recorded 03/14/26 09:26:53";
    EXPECT_TRUE(PumpEventsUntil([&] { return Tooltip() == stored; })) << Tooltip();
    EXPECT_EQ(ScreenReaderDescription(), stored);

    Choose(2);
    EXPECT_EQ(Tooltip(), kThirdRecorded);
    std::remove("2_preset.wav");
    EXPECT_TRUE(PumpEventsUntil([&] { return Tooltip() == "Announcement #3: empty"; }))
        << Tooltip();
}

}  // namespace
