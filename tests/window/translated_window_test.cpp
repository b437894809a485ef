// translated_window_test.cpp: the window in each shipped language: its texts
// come from the catalog, and every status text and selector entry fits the
// fixed layout at the test desktop's text scale (tests/window/at-text-dpi.sh)
// and with its fonts (tests/window/with-only-fonts.sh), with a screenshot of
// each. A language whose catalog is missing shows the English texts.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/stattext.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include <string>

#include <fontconfig/fontconfig.h>

#include "audio_rig.h"
#include "parlaroFrm.h"
#include "selector_entries.h"
#include "ui/preset_tooltip.h"
#include "ui/text_fit.h"
#include "ui/translations.h"
#include "wx_test_support.h"

namespace {

const char* const kStatusTexts[] = {
    " Click a button to start ", "Click to stop recording",        "Recording finished..",
    "Playing Back..      ",      "Done..                        ",
};

// The window, built after the catalogs of `language` in `folder` were chosen.
class TranslatedWindow {
public:
    TranslatedWindow(const wxString& folder, const wxString& language) {
        UseLanguage(folder, language);
        frame = new parlaroFrm(nullptr);
        frame->Show();
        PumpEventsUntil([this] { return frame->IsShownOnScreen(); });
        PumpEventsFor(std::chrono::milliseconds(100));
        label = dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName("WxStaticText1", frame));
        selector = dynamic_cast<wxComboBox*>(wxWindow::FindWindowByName("WxComboBox1", frame));
    }
    ~TranslatedWindow() {
        frame->Destroy();
        PumpEventsUntil([] { return wxTopLevelWindows.IsEmpty(); });
    }

    parlaroFrm* frame;
    wxStaticText* label;
    wxComboBox* selector;
};

// Whether fontconfig has the face the compact font names, for which the
// layout was drawn.
bool HasTheLayoutsFace(const wxFont& font) {
    const std::string face = font.GetFaceName().utf8_string();
    FcPattern* wanted = FcPatternCreate();
    FcPatternAddString(wanted, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, wanted, &result);
    bool named = false;
    FcChar8* family = nullptr;
    for (int i = 0; found && FcPatternGetString(found, FC_FAMILY, i, &family) == FcResultMatch;
         ++i) {
        named = named || face == reinterpret_cast<const char*>(family);
    }
    if (found) FcPatternDestroy(found);
    FcPatternDestroy(wanted);
    return named;
}

// Each language, English included, with whatever fonts the test desktop's
// fontconfig sees (tests/window/with-only-fonts.sh): every status text and
// selector entry fits the fixed layout, as GTK measures what it draws, in a
// font no smaller than the floor; with the layout's own face, in the
// layout's own font. A screenshot of each, for the eye.
class WindowTextsTest : public testing::TestWithParam<const char*> {};

TEST_P(WindowTextsTest, EveryStatusTextAndSelectorEntryFitsItsControl) {
    TranslatedWindow window(PARLARO_CATALOGS, GetParam());
    const wxSize client = window.frame->GetClientSize();
    for (const char* english : kStatusTexts) {
        const wxString text = wxGetTranslation(english);
        SCOPED_TRACE(text.utf8_string());
        window.label->SetLabel(text);
        PumpEventsFor(std::chrono::milliseconds(20));
        const wxRect shown = window.label->GetRect();
        EXPECT_GE(shown.width, window.label->GetBestSize().x);
        EXPECT_LE(shown.GetRight(), client.x - 1);
        EXPECT_LE(shown.GetBottom(), client.y - 1);
    }
    ExpectEverySelectorEntryFits(window.selector);

    const wxFont layoutFont = window.frame->GetFont();
    const bool layoutsFace = HasTheLayoutsFace(layoutFont);
    for (wxWindow* control :
         {static_cast<wxWindow*>(window.label), static_cast<wxWindow*>(window.selector)}) {
        SCOPED_TRACE(control->GetName().utf8_string());
        const wxFont font = control->GetFont();
        EXPECT_GE(font.GetFractionalPointSize(), kSmallestPoints);
        if (layoutsFace) {
            EXPECT_EQ(font, layoutFont);
        }
    }

    // The status text at rest, for the eye, with no tooltip over it.
    wxToolTip::Enable(false);
    wxUIActionSimulator().MouseMove(0, 0);
    window.selector->SetSelection(0);
    window.label->SetLabel(wxGetTranslation(" Click a button to start "));
    window.frame->Refresh();
    PumpEventsFor(std::chrono::milliseconds(500));
    const char* dpi = std::getenv("PARLARO_TEST_DPI");
    const char* fonts = std::getenv("PARLARO_TEST_FONTS");
    const std::string shot = media_test::OutputFolder() + "/window-" + GetParam() + "-dpi" +
                             (dpi ? dpi : "96") + (fonts ? std::string("-") + fonts : "") + ".png";
    const wxRect area = window.frame->GetScreenRect();
    const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                             std::to_string(area.x) + "+" + std::to_string(area.y);
    EXPECT_EQ(media_test::RunProgram({"import", "-window", "root", "-crop", crop, shot}), 0);
    wxToolTip::Enable(true);
}

INSTANTIATE_TEST_SUITE_P(Each, WindowTextsTest, testing::Values("en", "de", "fr", "es"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// A shipped language: the window's texts come from its catalog.
class TranslatedWindowTest : public testing::TestWithParam<const char*> {};

TEST_P(TranslatedWindowTest, ShowsItsTextsInTheLanguage) {
    TranslatedWindow window(PARLARO_CATALOGS, GetParam());
    EXPECT_NE(window.label->GetLabel(), " Click a button to start ");
    EXPECT_NE(window.selector->GetString(0), "Announcement #1");
    for (const char* english : kStatusTexts) {
        EXPECT_NE(wxGetTranslation(english), english);
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, TranslatedWindowTest, testing::Values("de", "fr", "es"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// A box's text is put together from pieces: each is translated on its own,
// and one the catalog cannot know (a folder's name in it) stays English.
TEST(TranslateMessageTest, TranslatesABoxTextPieceByPiece) {
    UseLanguage(PARLARO_CATALOGS, "de");
    const std::pair<const char*, const char*> cases[] = {
        {"No message stored in this preset!",
         "Auf diesem Speicherplatz ist keine Durchsage gespeichert!"},
        {"The announcement could not be played: No sound output device could be opened (the "
         "sound server has no output).",
         "Die Durchsage konnte nicht abgespielt werden: Es konnte kein Ausgabegerät geöffnet "
         "werden (der Soundserver hat keine Ausgabe)."},
        {"The working folder \"/srv/pa\" is no longer there: make it again, with the two "
         "chimes in it, and try once more.",
         "The working folder \"/srv/pa\" is no longer there: Legen Sie ihn mit den beiden "
         "Gongs darin neu an und versuchen Sie es noch einmal."},
        {"Something new.  Said twice. ", "Something new.  Said twice. "},
    };
    for (const auto& [english, german] : cases) {
        EXPECT_EQ(TranslateMessage(wxString::FromUTF8(english)).utf8_string(), german);
    }
}

// The preset's name ("Aviso", masculine) is the subject of its tooltip.
TEST(SpanishPresetTooltipTest, AgreesWithThePresetsName) {
    UseLanguage(PARLARO_CATALOGS, "es");
    media_test::ScratchFolder folder("spanish-tooltip");
    media_test::WriteTone("1_preset.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3.0, 440);
    EXPECT_EQ(DescribePreset(0).utf8_string(), "Aviso n.º 1: vacío");
    const std::string recorded = DescribePreset(1).utf8_string();
    EXPECT_EQ(recorded.rfind("Aviso n.º 2: 3 s, grabado el ", 0), 0u) << recorded;
}

// A language with no catalog: English, never an empty text. (A program
// whose catalogs are missing altogether is tried in program_languages: the
// folders looked in stay for the process's life.)
TEST(MissingCatalogTest, ALanguageWithoutOneShowsTheEnglishTexts) {
    TranslatedWindow window(PARLARO_CATALOGS, "it");
    EXPECT_EQ(window.label->GetLabel(), " Click a button to start ");
    EXPECT_EQ(window.selector->GetString(8), "Announcement #9");
    EXPECT_EQ(TranslateMessage("No message stored in this preset!"),
              "No message stored in this preset!");
}

}  // namespace
