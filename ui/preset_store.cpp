// preset_store.cpp: atomic replacement of a preset file by a copy.
#include "ui/preset_store.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>

bool ReplaceWithCopy(const wxString& source, const wxString& target) {
    const wxFileName targetName(target);
    // A unique name beside the target, so the rename stays on one file system.
    wxFile temporary;
    const wxString temporaryPath = wxFileName::CreateTempFileName(
        targetName.GetPathWithSep() + wxT(".") + targetName.GetFullName() + wxT("."), &temporary);
    if (temporaryPath.empty()) return false;  // already logged by the toolkit
    temporary.Close();

    bool copied = wxCopyFile(source, temporaryPath, true);
    if (copied) {
        // Flush the copy to disk before it takes the target's place.
        wxFile written(temporaryPath, wxFile::read_write);
        copied = written.IsOpened() && written.Flush();
    }
    if (copied && wxRenameFile(temporaryPath, target, true)) return true;

    wxRemoveFile(temporaryPath);
    return false;
}
