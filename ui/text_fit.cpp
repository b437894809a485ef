// text_fit.cpp: measures the window's texts in the fonts they would be drawn
// with and shrinks or condenses them until they fit.
#include "ui/text_fit.h"

#include <wx/combobox.h>
#include <wx/fontutil.h>
#include <wx/window.h>

#include <algorithm>

#include <gtk/gtk.h>

#include "ui/condensed_faces.h"

namespace {

constexpr double kPointStep = 0.5;

wxFont AtSize(wxFont font, double points) {
    font.SetFractionalPointSize(points);
    return font;
}

}  // namespace

// Measured as GTK measures a label or an entry, with the control's own Pango
// context, rounded up to whole pixels (wxWindow::GetTextExtent rounds to the
// nearest, a pixel short of what GTK then asks for).
int WidestText(const wxWindow& control, const wxFont& font, const wxArrayString& texts) {
    GtkWidget* widget = static_cast<GtkWidget*>(control.GetHandle());
    PangoLayout* layout = pango_layout_new(gtk_widget_get_pango_context(widget));
    pango_layout_set_font_description(layout, font.GetNativeFontInfo()->description);
    int widest = 0;
    for (const wxString& text : texts) {
        pango_layout_set_text(layout, text.utf8_str(), -1);
        int width = 0;
        pango_layout_get_pixel_size(layout, &width, nullptr);
        widest = std::max(widest, width);
    }
    g_object_unref(layout);
    return widest;
}

const std::vector<wxFont>& TextFitter::Faces() {
    if (faces_.empty()) {
        faces_.push_back(preferred_);
        for (const std::string& family :
             CondensedFamilies(preferred_.GetFaceName().utf8_string())) {
            wxFont face = preferred_;
            face.SetFaceName(wxString::FromUTF8(family));
            faces_.push_back(face);
        }
    }
    return faces_;
}

wxFont TextFitter::FontFor(const wxWindow& control, const wxArrayString& texts, int width) {
    if (WidestText(control, preferred_, texts) <= width) return preferred_;
    const double largest = preferred_.GetFractionalPointSize();
    for (double points = largest; points >= kSmallestPoints; points -= kPointStep) {
        for (const wxFont& face : Faces()) {
            const wxFont sized = AtSize(face, points);
            if (WidestText(control, sized, texts) <= width) return sized;
        }
    }
    wxFont leastCut = AtSize(preferred_, kSmallestPoints);
    int leastWidth = WidestText(control, leastCut, texts);
    for (const wxFont& face : Faces()) {
        const wxFont sized = AtSize(face, kSmallestPoints);
        const int widest = WidestText(control, sized, texts);
        if (widest < leastWidth) {
            leastCut = sized;
            leastWidth = widest;
        }
    }
    return leastCut;
}

int SelectorTextRoom(wxComboBox* selector) {
    GtkWidget* entry = gtk_bin_get_child(GTK_BIN(selector->GetHandle()));
    if (gtk_widget_get_allocated_width(entry) <= 1) return 0;  // not laid out yet
    GdkRectangle area{};
    gtk_entry_get_text_area(GTK_ENTRY(entry), &area);
    return area.width;
}
