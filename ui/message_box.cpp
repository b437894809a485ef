// message_box.cpp: the "Parlaro" box.
#include "ui/message_box.h"

#include <wx/msgdlg.h>

#include "announcer/announcer.h"
#include "ui/translations.h"

void ShowMessage(const wxString& text) {
    // Only an OK button: the answer says nothing.
    wxMessageBox(TranslateMessage(text), wxT("Parlaro"), 0);
}

wxString Sentence(const std::string& text) {
    return wxString::FromUTF8(announcer::Sentence(text));
}
