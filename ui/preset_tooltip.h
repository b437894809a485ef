// preset_tooltip.h: says what each preset holds, without touching the
// selector's entries: a tooltip and an accessible description for the chosen
// preset (its length and when it was recorded, or that it is empty), and the
// empty presets greyed in the open list. Kept current whoever writes the
// preset files: this program or another in the same folder.
#ifndef PARLARO_UI_PRESET_TOOLTIP_H
#define PARLARO_UI_PRESET_TOOLTIP_H

#include <wx/string.h>

#include <array>

#include "folder/preset.h"

class wxComboBox;

// The selector's name of preset `preset` (from 0), translated.
wxString PresetShown(int preset);
// What preset `preset` (from 0) of the working folder holds, in words.
wxString DescribePreset(int preset);

class PresetTooltip {
public:
    explicit PresetTooltip(wxComboBox* selector);
    ~PresetTooltip();
    PresetTooltip(const PresetTooltip&) = delete;
    PresetTooltip& operator=(const PresetTooltip&) = delete;

    // Reads the preset files again and updates what the selector shows.
    void Refresh();
    bool IsEmpty(int preset) const { return empty_[preset]; }

private:
    void WatchFolder();

    wxComboBox* selector_;
    // Tells of files changed in the working folder (a GFileMonitor: GLib's
    // main loop, which the window's runs, delivers its news).
    void* folderMonitor_ = nullptr;
    std::array<bool, folder::kPresets> empty_{};
};

#endif  // PARLARO_UI_PRESET_TOOLTIP_H
