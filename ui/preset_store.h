// preset_store.h: stores a recording as a preset file without ever leaving a
// half-written preset behind.
#ifndef PARLARO_UI_PRESET_STORE_H
#define PARLARO_UI_PRESET_STORE_H

#include <wx/string.h>

// Copies `source` over `target`: first into a fresh temporary file in the
// target's folder, flushed to disk, then renamed over the target in one step.
// If anything fails the earlier target stays as it was, the temporary file is
// removed and the toolkit's error log says why, in one plain message.
// Returns whether it worked.
// The temporary file, ".<target name>.XXXXXX" beside the target, is locked
// while it exists.
bool ReplaceWithCopy(const wxString& source, const wxString& target);

// Removes the temporary files of preset copies that a killed or crashed
// program left in `folder` (".0_preset.wav.XXXXXX" to ".8_preset.wav.XXXXXX").
// A copy still in progress holds its lock and is left alone. Returns how many
// were removed. Meant for program start.
int RemoveLeftoverCopies(const wxString& folder);

#endif  // PARLARO_UI_PRESET_STORE_H
