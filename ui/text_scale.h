// text_scale.h: the window's fixed pixel layout at the desktop's text scale.
#ifndef PARLARO_UI_TEXT_SCALE_H
#define PARLARO_UI_TEXT_SCALE_H

#include <wx/bitmap.h>
#include <wx/gdicmn.h>

// The layout's positions and sizes are drawn for text at 96 dots per inch
// (100%). A desktop with larger text (Xft.dpi 120, 144, 192: 125%, 150%,
// 200%) draws the compact font larger, so the whole layout grows with it and
// keeps its proportions. GDK_SCALE needs nothing here: GTK scales everything.
class TextScale {
public:
    // The desktop's scale, read from GTK's font resolution.
    static TextScale OfDesktop();
    explicit TextScale(double factor) : factor_(factor) {}

    double Factor() const { return factor_; }
    int operator()(int length) const;
    wxPoint operator()(wxPoint point) const;
    wxSize operator()(wxSize size) const;

    // A button image grown by the whole part of the scale, pixel for pixel,
    // so it stays sharp and its colours stay exact.
    wxBitmap Image(const char* const* xpm) const;

private:
    double factor_;
};

#endif  // PARLARO_UI_TEXT_SCALE_H
