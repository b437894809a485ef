// compact_style.h: makes the main window's controls fit its fixed pixel
// geometry, which was laid out for a compact desktop font and tight controls.
#ifndef PARLARO_UI_COMPACT_STYLE_H
#define PARLARO_UI_COMPACT_STYLE_H

class wxWindow;
class wxSize;

// Gives the window a compact font (its children inherit it) and, on GTK 3,
// trims the padding and minimum sizes that the theme gives buttons and combo
// boxes. Call before the window's controls are created.
void ApplyCompactStyle(wxWindow* window);

// Asks the toolkit for exactly `size` as the frame's client area. A frame
// without a resize border takes the size its content asks for: under
// Wayland that is all it gets, so without this request the fixed layout came
// out clipped to the natural size of its first controls.
void RequestClientSize(wxWindow* frame, const wxSize& size);

#endif  // PARLARO_UI_COMPACT_STYLE_H
