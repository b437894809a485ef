// message_box.h: the one way the program tells the operator something: a box
// titled "Parlaro" with the toolkit's default OK button and icon, owned by
// the active window.
#ifndef PARLARO_UI_MESSAGE_BOX_H
#define PARLARO_UI_MESSAGE_BOX_H

#include <wx/string.h>

#include <string>

void ShowMessage(const wxString& text);

// A sentence from the media layer or a helper, ended with a full stop, for a
// message box.
wxString Sentence(const std::string& text);

#endif  // PARLARO_UI_MESSAGE_BOX_H
