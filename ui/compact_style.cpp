// compact_style.cpp: compact font, trimmed GTK 3 theme padding and a fixed
// client area for the main window.
#include "ui/compact_style.h"

#include <wx/font.h>
#include <wx/window.h>

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

namespace {

#ifdef __WXGTK3__
constexpr char kCompactClass[] = "parlaro-compact";

// Only below a window that carries the class, so message boxes and the
// selector's drop-down list keep the theme's own look.
constexpr char kCompactCss[] =
    ".parlaro-compact button {"
    "  padding: 0; min-width: 0; min-height: 0;"
    "}"
    ".parlaro-compact combobox button {"
    "  padding: 0; min-width: 0; min-height: 0;"
    "}"
    ".parlaro-compact combobox entry {"
    "  padding: 0 1px; min-width: 0; min-height: 0;"
    "  caret-color: transparent;" /* the selector takes no typing */
    "}";

void InstallCompactCss() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    // Fixed text of ours: a mistake in it shows in the window tests' layout
    // checks, never first at an operator's desk.
    gtk_css_provider_load_from_data(provider, kCompactCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}
#endif

}  // namespace

void ApplyCompactStyle(wxWindow* window) {
    // A narrow face at the classic dialog font's 8 points.
    window->SetFont(wxFontInfo(8).FaceName(wxT("DejaVu Sans Condensed")));
#ifdef __WXGTK3__
    InstallCompactCss();
    GtkWidget* widget = static_cast<GtkWidget*>(window->GetHandle());
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), kCompactClass);
#endif
}

void RequestClientSize(wxWindow* frame, const wxSize& size) {
#ifdef __WXGTK3__
    gtk_widget_set_size_request(frame->m_wxwindow, size.x, size.y);
#else
    frame->SetClientSize(size);
#endif
}
