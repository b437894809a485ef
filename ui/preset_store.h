// preset_store.h: stores a recording as a preset file without ever leaving a
// half-written preset behind.
#ifndef PARLARO_UI_PRESET_STORE_H
#define PARLARO_UI_PRESET_STORE_H

#include <wx/string.h>

// Copies `source` over `target`: first into a fresh temporary file in the
// target's folder, flushed to disk, then renamed over the target in one step.
// If anything fails the earlier target stays as it was, the temporary file is
// removed and the toolkit's error log says why. Returns whether it worked.
bool ReplaceWithCopy(const wxString& source, const wxString& target);

#endif  // PARLARO_UI_PRESET_STORE_H
