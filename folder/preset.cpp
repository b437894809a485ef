// preset.cpp: the presets' range, names and files.
#include "folder/preset.h"

#include <cstdio>

namespace folder {

// Turns preset indexes, which count from 0, into what people read: names and the range are shown
// from 1, while file names keep the stored number.
bool IsPreset(int preset) {
    return preset >= 0 && preset < kPresets;
}

std::string PresetRange() {
    return std::to_string(ShownNumber(0)) + " to " + std::to_string(ShownNumber(kPresets - 1));
}

std::string PresetName(int preset) {
    char name[64];
    std::snprintf(name, sizeof name, kPresetNameFormat, ShownNumber(preset));
    return name;
}

std::string PresetFileName(int preset) {
    return std::to_string(preset) + kPresetFileEnd;
}

}  // namespace folder
