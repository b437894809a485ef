// accessible_name.cpp: accessible names and tooltips for image buttons.
#include "ui/accessible_name.h"

#include <wx/window.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

void DescribeControl(wxWindow* control, const wxString& name, const wxString& hint) {
    control->SetToolTip(hint);
#ifdef __WXGTK__
    // wxWidgets offers no accessibility interface on GTK; ATK is what screen
    // readers read there.
    GtkWidget* widget = static_cast<GtkWidget*>(control->GetHandle());
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    atk_object_set_name(accessible, name.utf8_str());
    atk_object_set_description(accessible, hint.utf8_str());
#endif
}
