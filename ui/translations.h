// translations.h: the window's texts in the desktop's language, from gettext
// catalogs read by wxWidgets. The English texts are the message IDs; where no
// catalog is found, English is what shows.
#ifndef PARLARO_UI_TRANSLATIONS_H
#define PARLARO_UI_TRANSLATIONS_H

#include <wx/string.h>

// Chooses the catalogs for the desktop's language (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), looked for beside the program. Call once, before the
// window is built.
void UseDesktopLanguage();

// The same with the catalogs in `folder` (LANG/LC_MESSAGES/parlaro.mo) and
// the language `language` ("de", "fr"...).
void UseLanguage(const wxString& folder, const wxString& language);

// A box's text, which the announcer puts together from sentences and clauses
// (what failed, why, what became of the recording): translated whole when
// the catalog has it, else piece by piece, each piece left in English when
// the catalog lacks it (a file's name, the sound library's own words).
wxString TranslateMessage(const wxString& english);

#endif  // PARLARO_UI_TRANSLATIONS_H
