// text_scale.cpp: scales the window's fixed layout with the desktop's text.
#include "ui/text_scale.h"

#include <wx/image.h>

#include <cmath>

#include <gdk/gdk.h>

namespace {
constexpr double kLayoutDpi = 96.0;
}

TextScale TextScale::OfDesktop() {
    // GTK's font resolution: Xft.dpi (X resources or XSETTINGS), times
    // GDK_DPI_SCALE; 96 or less when the desktop sets none.
    const double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
    return TextScale(dpi > kLayoutDpi ? dpi / kLayoutDpi : 1.0);
}

int TextScale::operator()(int length) const {
    return static_cast<int>(std::lround(length * factor_));
}

wxPoint TextScale::operator()(wxPoint point) const {
    return wxPoint((*this)(point.x), (*this)(point.y));
}

wxSize TextScale::operator()(wxSize size) const {
    return wxSize((*this)(size.x), (*this)(size.y));
}

wxBitmap TextScale::Image(const char* const* xpm) const {
    wxImage image(xpm);
    const int times = static_cast<int>(factor_);
    if (times > 1) image.Rescale(image.GetWidth() * times, image.GetHeight() * times);
    return wxBitmap(image);
}
