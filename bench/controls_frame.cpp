// controls_frame.cpp: parlaro's window built with the toolkit alone: the same
// five controls, button images, compact style and fixed size, with no sound
// and no working folder. The fair yardstick for parlaro's start-up time and
// memory, beside the bare frame.
#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/bmpbuttn.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include "folder/preset.h"
#include "images/parlaroFrm_WxBitmapButton1_XPM.xpm"
#include "images/parlaroFrm_WxBitmapButton2_XPM.xpm"
#include "images/parlaroFrm_WxBitmapButton3_XPM.xpm"
#include "ui/compact_style.h"
#include "ui/text_scale.h"

// Builds the window once in OnInit and binds no handlers, so start-up is toolkit work plus the
// shared style and scaling helpers.
class ControlsApp : public wxApp {
public:
    bool OnInit() override {
        // Without wxRESIZE_BORDER the user cannot drag the frame to another size.
        auto* frame =
            new wxFrame(nullptr, wxID_ANY, wxT("controls frame"), wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX);
        ApplyCompactStyle(frame);
        const TextScale scaled = TextScale::OfDesktop();
        wxArrayString presets;
        for (int preset = 1; preset <= folder::kPresets; ++preset) {
            presets.Add(wxString::Format(folder::kPresetNameFormat, preset));
        }
        // Positions and sizes are written for 100% text and go through `scaled`, so they keep
        // their proportions at other text sizes.
        new wxStaticText(frame, wxID_ANY, wxT(" Click a button to start "),
                         scaled(wxPoint(159, 69)));
        // A read-only box accepts only a listed value, so it starts on the first preset name.
        new wxComboBox(frame, wxID_ANY, presets[0], scaled(wxPoint(159, 5)),
                       scaled(wxSize(114, 21)), presets, wxCB_READONLY);
        new wxBitmapButton(frame, wxID_ANY, scaled.Image(parlaroFrm_WxBitmapButton3_XPM),
                           scaled(wxPoint(3, 4)), scaled(wxSize(153, 81)));
        new wxBitmapButton(frame, wxID_ANY, scaled.Image(parlaroFrm_WxBitmapButton2_XPM),
                           scaled(wxPoint(236, 30)), scaled(wxSize(36, 38)));
        new wxBitmapButton(frame, wxID_ANY, scaled.Image(parlaroFrm_WxBitmapButton1_XPM),
                           scaled(wxPoint(160, 30)), scaled(wxSize(75, 38)));
        // Holds the controls at 100%: the combo box ends at 159 + 114 = 273 across, the large
        // button at 4 + 81 = 85 down.
        const wxSize client = scaled(wxSize(281, 91));
        RequestClientSize(frame, client);
        // Frame size less client size is the border and title bar. With 10 by 30 of these, a 281
        // by 91 client needs a 291 by 121 frame.
        frame->SetSize(client + frame->GetSize() - frame->GetClientSize());
        // Centring uses the frame's size, so it follows SetSize.
        frame->Center();
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(ControlsApp);
