// preset_tooltip.cpp: the selector's tooltip and description, and the empty
// presets greyed in its list.
#include "ui/preset_tooltip.h"

#include <wx/combobox.h>
#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>

#include <algorithm>
#include <cmath>

#include "media/recording_length.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

wxString PresetShown(int preset) {
    return wxString::Format(wxGetTranslation(folder::kPresetNameFormat),
                            folder::ShownNumber(preset));
}

wxString DescribePreset(int preset) {
    const wxString name = PresetShown(preset);
    const wxString file = wxString::FromUTF8(folder::PresetFileName(preset));
    if (!wxFileExists(file)) return wxString::Format(_("%s: empty"), name);
    const parlaro::ResultWith<double> seconds = media::ReadSeconds(file.ToStdString());
    if (!seconds.ok()) return wxString::Format(_("%s: cannot be read"), name);
    // Whole seconds: enough to tell one message from another.
    const long shown = std::max(1L, std::lround(seconds.value));
    const wxDateTime recorded = wxFileName(file).GetModificationTime();
    return wxString::Format(_("%s: %ld s, recorded %s %s"), name, shown, recorded.FormatDate(),
                            recorded.FormatTime());
}

#ifdef __WXGTK__
namespace {

// Draws one entry of the open list: its own text, greyed when the preset is
// empty. (A cell data function replaces the column mapping, so it sets the
// text too.)
void DrawEntry(GtkCellLayout* layout, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter,
               gpointer data) {
    const auto* tooltip = static_cast<const PresetTooltip*>(data);
    GtkTreePath* path = gtk_tree_model_get_path(model, iter);
    const int row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    gchar* text = nullptr;
    gtk_tree_model_get(model, iter, gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(layout)),
                       &text, -1);
    GdkRGBA grey;
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(layout));
    gtk_style_context_get_color(style, GTK_STATE_FLAG_INSENSITIVE, &grey);
    const bool empty = row >= 0 && row < folder::kPresets && tooltip->IsEmpty(row);
    g_object_set(cell, "text", text, "foreground-rgba", &grey, "foreground-set", empty, nullptr);
    g_free(text);
}

// Sets (or, with null, takes back) the function that draws the entries of
// the selector's open list.
void SetEntryDrawer(wxComboBox* selector, GtkCellLayoutDataFunc draw, gpointer data) {
    GtkCellLayout* layout = GTK_CELL_LAYOUT(selector->GetHandle());
    GList* cells = gtk_cell_layout_get_cells(layout);
    if (cells != nullptr) {
        gtk_cell_layout_set_cell_data_func(layout, GTK_CELL_RENDERER(cells->data), draw, data,
                                           nullptr);
    }
    g_list_free(cells);
}

// A preset is replaced by a rename over it, or copied in place by hand.
void OnFolderChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent, gpointer data) {
    for (GFile* changed : {file, other}) {
        if (changed == nullptr) continue;
        gchar* name = g_file_get_basename(changed);
        const bool aPreset = g_str_has_suffix(name, folder::kPresetFileEnd);
        g_free(name);
        if (aPreset) {
            static_cast<PresetTooltip*>(data)->Refresh();
            return;
        }
    }
}

}  // namespace
#endif

PresetTooltip::PresetTooltip(wxComboBox* selector) : selector_(selector) {
    selector_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& event) {
        event.Skip();
        Refresh();
    });
    // Read again as the list opens, should the folder's watch be missing.
    selector_->Bind(wxEVT_COMBOBOX_DROPDOWN, [this](wxCommandEvent& event) {
        event.Skip();
        Refresh();
    });
#ifdef __WXGTK__
    SetEntryDrawer(selector_, DrawEntry, this);
#endif
    Refresh();
    WatchFolder();
}

PresetTooltip::~PresetTooltip() {
#ifdef __WXGTK__
    // The selector may outlive this by a moment: it must not call back here.
    SetEntryDrawer(selector_, nullptr, nullptr);
    if (folderMonitor_ != nullptr) {
        g_signal_handlers_disconnect_by_data(folderMonitor_, this);
        g_object_unref(folderMonitor_);
    }
#endif
}

void PresetTooltip::WatchFolder() {
#ifdef __WXGTK__
    GFile* folder = g_file_new_for_path(".");
    // Without a watch (inotify's limit reached) the list is read as it opens.
    GFileMonitor* monitor = g_file_monitor_directory(folder, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(folder);
    if (monitor == nullptr) return;
    folderMonitor_ = monitor;
    g_signal_connect(monitor, "changed", G_CALLBACK(OnFolderChanged), this);
#endif
}

void PresetTooltip::Refresh() {
    for (int preset = 0; preset < folder::kPresets; ++preset) {
        empty_[preset] = !wxFileExists(wxString::FromUTF8(folder::PresetFileName(preset)));
    }
    const int chosen = std::max(0, selector_->GetCurrentSelection());
    const wxString described = DescribePreset(chosen);
    if (selector_->GetToolTipText() != described) selector_->SetToolTip(described);
#ifdef __WXGTK__
    // wxWidgets offers no accessibility interface on GTK; ATK is what screen
    // readers read there.
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(selector_->GetHandle()));
    atk_object_set_description(accessible, described.utf8_str());
#endif
}
