// parlaroFrm.cpp: builds the main window at its fixed geometry and handles
// its key and close events.
#include "parlaroFrm.h"

#include <wx/arrstr.h>
#include <wx/bmpbuttn.h>
#include <wx/combobox.h>
#include <wx/stattext.h>

#include "ui/compact_style.h"
#include "images/parlaroFrm_WxBitmapButton1_XPM.xpm"
#include "images/parlaroFrm_WxBitmapButton2_XPM.xpm"
#include "images/parlaroFrm_WxBitmapButton3_XPM.xpm"

static_assert(parlaroFrm_STYLE == 0x20009C00, "the frame style must match the window's design");

// ----------------------------------------------------------------------------
// event table
// ----------------------------------------------------------------------------

// clang-format off
BEGIN_EVENT_TABLE(parlaroFrm, wxFrame)
    EVT_CHAR(parlaroFrm::OnChar)
    EVT_CLOSE(parlaroFrm::OnClose)
END_EVENT_TABLE()
// clang-format on

// ----------------------------------------------------------------------------
// construction
// ----------------------------------------------------------------------------

parlaroFrm::parlaroFrm(wxWindow* parent, wxWindowID id, const wxString& title,
                       const wxPoint& position, const wxSize& size, long style)
    : wxFrame(parent, id, title, position, size, style) {
    CreateGUIControls();
}

parlaroFrm::~parlaroFrm() {}

void parlaroFrm::CreateGUIControls() {
    // The controls sit at fixed pixel positions made for a compact desktop
    // font; give them one so every text and image fits.
    ApplyCompactStyle(this);

    wxArrayString presetNames;
    for (int preset = 1; preset <= 9; ++preset) {
        presetNames.Add(wxString::Format(wxT("Announcement #%d"), preset));
    }

    WxStaticText1 = new wxStaticText(this, ID_WXSTATICTEXT1, wxT(" Click a button to start "),
                                     wxPoint(159, 69), wxDefaultSize, 0, wxT("WxStaticText1"));

    WxComboBox1 = new wxComboBox(this, ID_WXCOMBOBOX1, wxT("Announcement #1"), wxPoint(159, 5),
                                 wxSize(114, 21), presetNames, wxCB_READONLY, wxDefaultValidator,
                                 wxT("WxComboBox1"));

    wxBitmap WxBitmapButton3_BITMAP(parlaroFrm_WxBitmapButton3_XPM);
    WxBitmapButton3 = new wxBitmapButton(this, ID_WXBITMAPBUTTON3, WxBitmapButton3_BITMAP,
                                         wxPoint(3, 4), wxSize(153, 81), wxBU_AUTODRAW,
                                         wxDefaultValidator, wxT("WxBitmapButton3"));

    wxBitmap WxBitmapButton2_BITMAP(parlaroFrm_WxBitmapButton2_XPM);
    WxBitmapButton2 = new wxBitmapButton(this, ID_WXBITMAPBUTTON2, WxBitmapButton2_BITMAP,
                                         wxPoint(236, 30), wxSize(36, 38), wxBU_AUTODRAW,
                                         wxDefaultValidator, wxT("WxBitmapButton2"));

    wxBitmap WxBitmapButton1_BITMAP(parlaroFrm_WxBitmapButton1_XPM);
    WxBitmapButton1 = new wxBitmapButton(this, ID_WXBITMAPBUTTON1, WxBitmapButton1_BITMAP,
                                         wxPoint(160, 30), wxSize(75, 38), wxBU_AUTODRAW,
                                         wxDefaultValidator, wxT("WxBitmapButton1"));

    SetTitle(wxT("parlaro"));
    SetIcon(wxNullIcon);
    SetSize(8, 8, 283, 112, wxSIZE_AUTO);
    // Fixed size: the window manager offers no resizing and no maximising.
    SetSizeHints(GetSize(), GetSize());
    Center();
    SetTitle(wxT("parlaro v0.9"));

    // A window manager places and decorates the frame after it is shown, which
    // moves it and changes its outer size: settle it again once it is there.
    Bind(wxEVT_ACTIVATE, &parlaroFrm::SettleOnceShown, this);
}

void parlaroFrm::SettleOnceShown(wxActivateEvent& event) {
    event.Skip();
    Unbind(wxEVT_ACTIVATE, &parlaroFrm::SettleOnceShown, this);
    // GTK measured the label before the compact font reached it.
    WxStaticText1->InvalidateBestSize();
    WxStaticText1->SetSize(WxStaticText1->GetBestSize());
    SetSize(283, 112);
    Center();
}

// ----------------------------------------------------------------------------
// event handlers
// ----------------------------------------------------------------------------

void parlaroFrm::OnClose(wxCloseEvent& WXUNUSED(event)) {
    Destroy();
}

void parlaroFrm::OnChar(wxKeyEvent& event) {
    // 'a' and 'A' are swallowed; every other key gets the default handling.
    const int key = event.GetKeyCode();
    if (key == 'A' || key == 'a') return;
    event.Skip();
}
