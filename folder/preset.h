// preset.h: the presets as people see them and as they are stored: their
// range, their name in the selector and their file in the working folder.
// Every caller and the window use these, so that each is spelled once.
#ifndef PARLARO_FOLDER_PRESET_H
#define PARLARO_FOLDER_PRESET_H

#include <string>

namespace folder {

// The presets, stored from 0 (file "0_preset.wav"); people see them from 1.
inline constexpr int kPresets = 9;

// A preset's name in the selector, "%d" its number as people see it. The
// window shows it translated (po/).
inline constexpr char kPresetNameFormat[] = "Announcement #%d";

// How a preset's file name ends.
inline constexpr char kPresetFileEnd[] = "_preset.wav";

// Preset `preset` (from 0) as people number it, and back.
inline int ShownNumber(int preset) {
    return preset + 1;
}
inline int PresetNumbered(int shown) {
    return shown - 1;
}
// Whether `preset` (from 0) is one of the presets.
bool IsPreset(int preset);
// "1 to 9": the presets as people see them.
std::string PresetRange();
// "Announcement #3" for preset 2.
std::string PresetName(int preset);
// "2_preset.wav" for preset 2.
std::string PresetFileName(int preset);

}  // namespace folder

#endif  // PARLARO_FOLDER_PRESET_H
