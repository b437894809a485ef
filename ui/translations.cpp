// translations.cpp: the catalogs chosen and a box's text translated.
#include "ui/translations.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>

#include <clocale>

namespace {

void UseCatalogsIn(const wxString& folder, const wxString& language) {
    // GTK's own texts (a box's button) and the dates the tooltip shows follow
    // the desktop too. wxGTK keeps GTK from setting the locale, and numbers
    // stay in the C locale: the sound layer writes some.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_TIME, "");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(folder);
    auto* translations = new wxTranslations;
    if (!language.empty()) translations->SetLanguage(language);
    wxTranslations::Set(translations);
    // wxWidgets' own texts, where its catalog is installed.
    static_cast<void>(translations->AddStdCatalog());
    // No catalog for the language: the English texts stay.
    static_cast<void>(translations->AddCatalog(wxT("parlaro")));
}

bool EndsPiece(const wxString& text, size_t at) {
    const wxUniChar mark = text[at];
    const bool followedBySpace = at + 1 < text.length() && text[at + 1] == ' ';
    return (mark == ':' || mark == '.' || mark == '!') && followedBySpace;
}

}  // namespace

void UseDesktopLanguage() {
    // Beside the program in the build tree; in the installed tree the
    // program is in libexec and the catalogs in the locale folder.
    const wxFileName program(wxStandardPaths::Get().GetExecutablePath());
    const wxString beside = program.GetPath() + wxT("/locale");
    const wxString installed = program.GetPath() + wxT("/") + wxT(PARLARO_LIBEXEC_TO_LOCALE);
    UseCatalogsIn(wxFileName::DirExists(beside) ? beside : installed, wxString());
}

void UseLanguage(const wxString& folder, const wxString& language) {
    UseCatalogsIn(folder, language);
}

wxString TranslateMessage(const wxString& text) {
    const wxString whole = wxGetTranslation(text);
    if (whole != text) return whole;
    // Pieces end at ": ", ". " and "! "; each is looked up without the space.
    wxString translated;
    bool anyTranslated = false;
    size_t start = 0;
    for (size_t at = 0; at < text.length(); ++at) {
        if (at + 1 != text.length() && !EndsPiece(text, at)) continue;
        const wxString piece = text.Mid(start, at + 1 - start);
        const wxString said = wxGetTranslation(piece);
        anyTranslated = anyTranslated || said != piece;
        if (!translated.empty()) translated += wxT(" ");
        translated += said;
        start = at + 2;
        ++at;
    }
    // Untouched, spaces and all, where nothing was translated.
    return anyTranslated ? translated : text;
}
