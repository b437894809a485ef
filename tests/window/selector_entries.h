// A check shared by the window tests: every entry of the preset selector,
// shown in turn, fits the selector's text area whole.
#pragma once

#include <gtest/gtest.h>
#include <wx/combobox.h>

#include <gtk/gtk.h>

#include <chrono>

#include "wx_test_support.h"

inline void ExpectEverySelectorEntryFits(wxComboBox* selector) {
    GtkWidget* entry = gtk_bin_get_child(GTK_BIN(selector->GetHandle()));
    ASSERT_TRUE(GTK_IS_ENTRY(entry));
    for (unsigned i = 0; i < selector->GetCount(); ++i) {
        SCOPED_TRACE(selector->GetString(i).utf8_string());
        selector->SetSelection(i);
        PumpEventsFor(std::chrono::milliseconds(20));
        GdkRectangle textArea;
        gtk_entry_get_text_area(GTK_ENTRY(entry), &textArea);
        int textWidth = 0, textHeight = 0;
        pango_layout_get_pixel_size(gtk_entry_get_layout(GTK_ENTRY(entry)), &textWidth,
                                    &textHeight);
        EXPECT_LE(textWidth, textArea.width);
        EXPECT_LE(textHeight, textArea.height);
    }
}
