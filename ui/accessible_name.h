// accessible_name.h: names that screen readers announce for controls that
// show only a picture.
#ifndef PARLARO_UI_ACCESSIBLE_NAME_H
#define PARLARO_UI_ACCESSIBLE_NAME_H

#include <wx/string.h>

class wxWindow;

// Gives the control `name` for assistive technology (on GTK, through the
// widget's accessible object) and `hint` as its tooltip.
void DescribeControl(wxWindow* control, const wxString& name, const wxString& hint);

#endif  // PARLARO_UI_ACCESSIBLE_NAME_H
