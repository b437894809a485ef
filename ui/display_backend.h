// display_backend.h: picks the toolkit's display backend before it starts.
#ifndef PARLARO_UI_DISPLAY_BACKEND_H
#define PARLARO_UI_DISPLAY_BACKEND_H

// When an X display is at hand (DISPLAY set) and the user chose no backend
// (GDK_BACKEND unset), makes GTK use X11 first: under a Wayland session that
// is Xwayland, where the window can place itself, keep its size and stay on
// top. Call before the toolkit opens its display.
void PreferX11Display();

#endif  // PARLARO_UI_DISPLAY_BACKEND_H
