// display_backend.cpp: prefers GTK's X11 backend where an X display exists.
#include "ui/display_backend.h"

#include <wx/defs.h>

#include <cstdlib>

#ifdef __WXGTK3__
#include <gdk/gdk.h>
#endif

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

void PreferX11Display() {
#ifdef __WXGTK3__
    // A Wayland client cannot keep itself above others or choose where it
    // appears; an X11 client under Xwayland can, and GNOME's and KDE's
    // compositors honour it. "*" keeps the other backends as a fallback when
    // DISPLAY names a server that is gone.
    if (IsSet("DISPLAY") && !IsSet("GDK_BACKEND")) gdk_set_allowed_backends("x11,*");
#endif
}
