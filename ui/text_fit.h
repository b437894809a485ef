// text_fit.h: fonts in which the window's texts fit their fixed controls,
// whatever faces the desktop's fontconfig has.
#ifndef PARLARO_UI_TEXT_FIT_H
#define PARLARO_UI_TEXT_FIT_H

#include <wx/arrstr.h>
#include <wx/font.h>

#include <vector>

class wxComboBox;
class wxWindow;

// The smallest size a text is shrunk to: 6 points, three quarters of the
// layout's 8, still readable at a glance. A text too wide even then is
// drawn in the narrowest face at this size, cut off as little as can be.
inline constexpr double kSmallestPoints = 6.0;

class TextFitter {
public:
    explicit TextFitter(const wxFont& preferred) : preferred_(preferred) {}

    // The largest font in which every one of `texts`, drawn on `control`,
    // is at most `width` pixels wide: the preferred font if they fit in it;
    // else at each size, from the preferred one down by half points, the
    // preferred face first and then fontconfig's condensed faces.
    wxFont FontFor(const wxWindow& control, const wxArrayString& texts, int width);

private:
    const std::vector<wxFont>& Faces();

    wxFont preferred_;
    std::vector<wxFont> faces_;  // found when first needed
};

// How wide the widest of `texts` is on `control` in `font`, in pixels.
int WidestText(const wxWindow& control, const wxFont& font, const wxArrayString& texts);

// How much room for its text the selector's entry has, in pixels, once
// shown: its width less the arrow button, borders and padding. 0 before.
int SelectorTextRoom(wxComboBox* selector);

#endif  // PARLARO_UI_TEXT_FIT_H
