// parlaroFrm.cpp: builds the main window at its fixed geometry, handles its
// key and close events, and runs the three buttons: instant announcement,
// record preset and play preset.
#include "parlaroFrm.h"

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/bmpbuttn.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "media/player.h"
#include "microphone.h"
#include "ui/accessible_name.h"
#include "ui/compact_style.h"
#include "ui/preset_store.h"
#include "ui/text_scale.h"
#include "images/parlaroFrm_WxBitmapButton1_XPM.xpm"
#include "images/parlaroFrm_WxBitmapButton2_XPM.xpm"
#include "images/parlaroFrm_WxBitmapButton3_XPM.xpm"

static_assert(parlaroFrm_STYLE == 0x20009C00, "the frame style must match the window's design");

namespace {

const char kLastAnnouncement[] = "LastAnnouncement.wav";
const char kFirstChime[] = "tone_chime1.wav";
const char kSecondChime[] = "tone_chime2.wav";

// Every message of the program: caption "Parlaro", the toolkit's default OK
// button and information icon, owned by the active window.
void ShowMessage(const wxString& text) {
    wxMessageBox(text, wxT("Parlaro"), 0);
}

// Ends a sentence from the media layer with a full stop for a message box.
wxString Sentence(const std::string& text) {
    wxString sentence = wxString::FromUTF8(text);
    if (!sentence.empty() && !sentence.EndsWith(wxT("."))) sentence += wxT(".");
    return sentence;
}

// The handlers block the event loop by design. Clicks and keys made meanwhile
// wait in the toolkit's queue and would act once the handler returns (a double
// click on stop would start a new recording): hand them to a disabled window,
// which drops them.
class DropInputWhileBusy {
public:
    ~DropInputWhileBusy() {
        wxWindowDisabler disabled;
        wxTheApp->Yield(true);
    }
};

}  // namespace

// ----------------------------------------------------------------------------
// event table
// ----------------------------------------------------------------------------

// clang-format off
BEGIN_EVENT_TABLE(parlaroFrm, wxFrame)
    EVT_CHAR(parlaroFrm::OnChar)
    EVT_CLOSE(parlaroFrm::OnClose)
    EVT_BUTTON(ID_WXBITMAPBUTTON3, parlaroFrm::WxBitmapButton3Click)
    EVT_BUTTON(ID_WXBITMAPBUTTON2, parlaroFrm::WxBitmapButton2Click)
    EVT_BUTTON(ID_WXBITMAPBUTTON1, parlaroFrm::WxBitmapButton1Click)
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
    // font; give them one so every text and image fits. Larger desktop text
    // grows the font and the layout alike.
    ApplyCompactStyle(this);
    const TextScale scaled = TextScale::OfDesktop();

    wxArrayString presetNames;
    for (int preset = 1; preset <= 9; ++preset) {
        presetNames.Add(wxString::Format(wxT("Announcement #%d"), preset));
    }

    WxStaticText1 =
        new wxStaticText(this, ID_WXSTATICTEXT1, wxT(" Click a button to start "),
                         scaled(wxPoint(159, 69)), wxDefaultSize, 0, wxT("WxStaticText1"));
    // GTK measured the label before the compact font reached it, which it
    // does once the window is shown: measure it again then. (Activation, see
    // SettleOnceShown, never comes without a seat, as under headless Wayland.)
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown()) CallAfter([this] { FitStatusLabel(); });
    });

    WxComboBox1 = new wxComboBox(this, ID_WXCOMBOBOX1, wxT("Announcement #1"),
                                 scaled(wxPoint(159, 5)), scaled(wxSize(114, 21)), presetNames,
                                 wxCB_READONLY, wxDefaultValidator, wxT("WxComboBox1"));

    wxBitmap WxBitmapButton3_BITMAP = scaled.Image(parlaroFrm_WxBitmapButton3_XPM);
    WxBitmapButton3 = new wxBitmapButton(this, ID_WXBITMAPBUTTON3, WxBitmapButton3_BITMAP,
                                         scaled(wxPoint(3, 4)), scaled(wxSize(153, 81)),
                                         wxBU_AUTODRAW, wxDefaultValidator, wxT("WxBitmapButton3"));

    wxBitmap WxBitmapButton2_BITMAP = scaled.Image(parlaroFrm_WxBitmapButton2_XPM);
    WxBitmapButton2 = new wxBitmapButton(this, ID_WXBITMAPBUTTON2, WxBitmapButton2_BITMAP,
                                         scaled(wxPoint(236, 30)), scaled(wxSize(36, 38)),
                                         wxBU_AUTODRAW, wxDefaultValidator, wxT("WxBitmapButton2"));

    wxBitmap WxBitmapButton1_BITMAP = scaled.Image(parlaroFrm_WxBitmapButton1_XPM);
    WxBitmapButton1 = new wxBitmapButton(this, ID_WXBITMAPBUTTON1, WxBitmapButton1_BITMAP,
                                         scaled(wxPoint(160, 30)), scaled(wxSize(75, 38)),
                                         wxBU_AUTODRAW, wxDefaultValidator, wxT("WxBitmapButton1"));

    // The buttons show only pictures: say in words what each one does.
    DescribeControl(WxBitmapButton3, wxT("Announce now"),
                    wxT("Announce now: click, speak, then click again to play it between the "
                        "chimes"));
    DescribeControl(WxBitmapButton2, wxT("Record preset"),
                    wxT("Record into the selected preset: click, speak, then click again to "
                        "store it"));
    DescribeControl(WxBitmapButton1, wxT("Play preset"),
                    wxT("Play the selected preset between the chimes"));

    SetTitle(wxT("parlaro"));
    SetIcon(wxNullIcon);
    // The client area is what the layout needs, whatever the window manager's
    // title bar takes; the outer size follows from it. (wxGTK 3.2's
    // SetClientSize left a frame without a resize border 1 pixel wide.)
    m_layoutClientSize = scaled(wxSize(281, 91));
    RequestClientSize(this, m_layoutClientSize);
    SetSize(m_layoutClientSize + GetSize() - GetClientSize());
    Center();
    SetTitle(wxT("parlaro v0.9"));

    // A window manager places and decorates the frame after it is shown, which
    // moves it and changes its outer size: settle it again once it is there.
    Bind(wxEVT_ACTIVATE, &parlaroFrm::SettleOnceShown, this);
}

void parlaroFrm::SettleOnceShown(wxActivateEvent& event) {
    event.Skip();
    Unbind(wxEVT_ACTIVATE, &parlaroFrm::SettleOnceShown, this);
    FitStatusLabel();
    // The decorations are known now: outer size = layout + decorations.
    SetSize(m_layoutClientSize + GetSize() - GetClientSize());
    Center();
}

void parlaroFrm::FitStatusLabel() {
    WxStaticText1->InvalidateBestSize();
    WxStaticText1->SetSize(WxStaticText1->GetBestSize());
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

// Instant announcement: the first click starts recording, the second stops it
// and plays it back at once between the chimes.
void parlaroFrm::WxBitmapButton3Click(wxCommandEvent& WXUNUSED(event)) {
    if (microphone_stat) {
        ShowMessage(wxT("The application is already recording for a stored message!"));
        return;
    }
    if (!microphone_asap_stat) {
        StartRecording(microphone_asap_stat);
        return;
    }

    DropInputWhileBusy dropInput;
    wxString note;
    if (!StopRecording(microphone_asap_stat, wxT("Nothing was played."), note)) return;
    ShowStatus(wxT("Recording finished.."));
    wxMilliSleep(mic_lag_ms);
    ShowStatus(wxT("Playing Back..      "));
    std::string why;
    if (!media::PlayAnnouncement(kFirstChime, kLastAnnouncement, kSecondChime, &why)) {
        // Nobody heard it: never let the window suggest it went out.
        ShowStatus(wxT(" Click a button to start "));
        ShowMessage(wxT("The announcement could not be played: ") + Sentence(why));
        return;
    }
    ShowStatus(wxT("Done..                        "));
    if (!note.empty()) ShowMessage(note);
}

// Record preset: the first click starts recording, the second stops it and
// stores it under the preset selected at that moment.
void parlaroFrm::WxBitmapButton2Click(wxCommandEvent& WXUNUSED(event)) {
    if (microphone_asap_stat) {
        ShowMessage(wxT("The application is already recording for an instant message!"));
        return;
    }
    if (!microphone_stat) {
        StartRecording(microphone_stat);
        return;
    }

    DropInputWhileBusy dropInput;
    wxString note;
    if (!StopRecording(microphone_stat, wxT("The preset was not changed."), note)) return;
    ShowStatus(wxT("Recording finished.."));
    // A failed copy is told by the toolkit's error log; the earlier preset
    // stays as it was.
    if (!ReplaceWithCopy(kLastAnnouncement, PresetFileName())) {
        ShowStatus(wxT(" Click a button to start "));
    }
    if (!note.empty()) ShowMessage(note);
}

// Play preset: plays the selected preset between the chimes; during a preset
// recording it ends and stores that recording instead.
void parlaroFrm::WxBitmapButton1Click(wxCommandEvent& event) {
    if (microphone_stat) {
        WxBitmapButton2Click(event);
        return;
    }
    const wxString preset = PresetFileName();
    if (!wxFileExists(preset)) {
        ShowMessage(wxT("No message stored in this preset!"));
        return;
    }
    DropInputWhileBusy dropInput;
    std::string why;
    if (!media::PlayAnnouncement(kFirstChime, preset.ToStdString(), kSecondChime, &why)) {
        ShowMessage(wxT("This preset could not be played: ") + Sentence(why));
    }
}

// ----------------------------------------------------------------------------
// helpers of the handlers
// ----------------------------------------------------------------------------

// Starts a recording and raises `recording`, the flag of its kind. If none
// can start, tells the operator why and leaves everything as it was.
void parlaroFrm::StartRecording(bool& recording) {
    const MicrophoneResult opened = OpenMicrophone();
    if (!opened.ok) {
        ShowMessage(wxT("No recording could be started: ") + Sentence(opened.message));
        return;
    }
    recording = true;
    ShowStatus(wxT("Click to stop recording"));
}

// Waits for the last words, saves the recording to the last-announcement
// file and lowers `recording`. If saving fails, the file may hold an earlier
// announcement: tell the operator, with `whatIsLost`, and go back to the
// start text so nothing stale is played or stored. A remark on a recording
// that was saved all the same (the input was lost midway) goes to `note`,
// for telling once the recording has been used.
bool parlaroFrm::StopRecording(bool& recording, const wxString& whatIsLost, wxString& note) {
    wxMilliSleep(mic_lag_ms);
    const MicrophoneResult closed = CloseMicrophone();
    recording = false;
    if (!closed.ok) {
        ShowStatus(wxT(" Click a button to start "));
        ShowMessage(wxT("The recording could not be saved: ") + Sentence(closed.message) +
                    wxT(" ") + whatIsLost);
        return false;
    }
    note = closed.message.empty() ? wxString() : Sentence(closed.message);
    return true;
}

// Sets the status text and paints it at once: the handlers block the event
// loop, which would otherwise show only the last text.
void parlaroFrm::ShowStatus(const wxString& text) {
    WxStaticText1->SetLabel(text);
    WxStaticText1->Update();
}

wxString parlaroFrm::PresetFileName() const {
    return wxString::Format(wxT("%ld"), static_cast<long>(WxComboBox1->GetCurrentSelection())) +
           wxT("_preset.wav");
}
