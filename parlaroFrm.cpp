// parlaroFrm.cpp: builds the main window at its fixed geometry, handles its
// key and close events, and runs the three buttons: instant announcement,
// record preset and play preset.
#include "parlaroFrm.h"

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/settings.h>
#include <wx/bmpbuttn.h>
#include <wx/combobox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "media/level.h"
#include "media/file_replacement.h"
#include "media/player.h"
#include "microphone.h"
#include "ui/accessible_name.h"
#include "ui/compact_style.h"
#include "ui/folder_guard.h"
#include "ui/message_box.h"
#include "ui/text_scale.h"
#include "images/parlaroFrm_WxBitmapButton1_XPM.xpm"
#include "images/parlaroFrm_WxBitmapButton2_XPM.xpm"
#include "images/parlaroFrm_WxBitmapButton3_XPM.xpm"

static_assert(parlaroFrm_STYLE == 0x20009C00, "the frame style must match the window's design");

namespace {

const char kFirstChime[] = "tone_chime1.wav";
const char kSecondChime[] = "tone_chime2.wav";

// The keys that click a focused button.
bool IsActivationKey(int key) {
    return key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER ||
           key == WXK_NUMPAD_SPACE;
}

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

// Marks the window busy for the steps of a handler that saves or plays an
// announcement. At the end, input that arrived meanwhile is taken while still
// busy, so it is dropped rather than acted on afterwards (a double click on
// stop would otherwise start a new recording), and a close request that came
// meanwhile ends the program.
class parlaroFrm::BusyScope {
public:
    explicit BusyScope(parlaroFrm* frame) : frame_(frame) {
        frame_->busy_ = true;
        frame_->stopRequested_ = false;
    }
    ~BusyScope() {
        wxTheApp->Yield(true);
        frame_->busy_ = false;
        if (frame_->closeRequested_) frame_->Destroy();
    }

private:
    parlaroFrm* frame_;
};

// ----------------------------------------------------------------------------
// construction
// ----------------------------------------------------------------------------

parlaroFrm::parlaroFrm(wxWindow* parent, wxWindowID id, const wxString& title,
                       const wxPoint& position, const wxSize& size, long style)
    : wxFrame(parent, id, title, position, size, style) {
    CreateGUIControls();
    // Escape and held keys are seen by the frame before the focused control;
    // a key's release only by the control.
    Bind(wxEVT_CHAR_HOOK, &parlaroFrm::OnCharHook, this);
    Bind(wxEVT_KEY_UP, &parlaroFrm::OnKeyUp, this);
    for (wxWindow* child : GetChildren()) child->Bind(wxEVT_KEY_UP, &parlaroFrm::OnKeyUp, this);
    Bind(wxEVT_ACTIVATE, &parlaroFrm::OnActivate, this);
    // A record button readies the microphone when it is pressed, before the
    // click that starts the recording.
    for (wxWindow* button : {WxBitmapButton3, WxBitmapButton2}) {
        button->Bind(wxEVT_LEFT_DOWN, &parlaroFrm::OnRecordButtonPressed, this);
        button->Bind(wxEVT_LEFT_DCLICK, &parlaroFrm::OnRecordButtonPressed, this);
        button->Bind(wxEVT_LEFT_UP, &parlaroFrm::OnRecordButtonReleased, this);
        button->Bind(wxEVT_KEY_DOWN, &parlaroFrm::OnRecordButtonKeyDown, this);
    }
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
    // Whatever is playing stops at once, the closing chime too.
    media::StopSound();
    if (busy_) {
        closeRequested_ = true;  // the busy handler ends the program as it lets go
        return;
    }
    Destroy();
}

void parlaroFrm::OnChar(wxKeyEvent& event) {
    // 'a' and 'A' are swallowed; every other key gets the default handling.
    const int key = event.GetKeyCode();
    if (key == 'A' || key == 'a') return;
    event.Skip();
}

void parlaroFrm::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    // A key held down repeats; a repeat must never click a button again (a
    // held Space would stop the recording while the operator still speaks).
    if (!heldKeys_.insert(key).second) return;
    if (key == WXK_ESCAPE) {
        // Stops the announcement going out, the closing chime included.
        media::StopSound();
        if (busy_) {
            stopRequested_ = true;
        } else if (!microphone_stat && !microphone_asap_stat) {
            ShowStatus(kStatusStart);
        }
        return;
    }
    event.Skip();
}

void parlaroFrm::OnKeyUp(wxKeyEvent& event) {
    heldKeys_.erase(event.GetKeyCode());
    if (IsActivationKey(event.GetKeyCode())) LetMicrophoneGoSoon();
    event.Skip();
}

void parlaroFrm::OnActivate(wxActivateEvent& event) {
    // A key released while another window had the focus sent us no release.
    heldKeys_.clear();
    event.Skip();
}

void parlaroFrm::OnRecordButtonPressed(wxMouseEvent& event) {
    event.Skip();  // the button still takes the press
    if (CouldStartRecording()) ReadyMicrophone();
}

void parlaroFrm::OnRecordButtonReleased(wxMouseEvent& event) {
    event.Skip();  // the click, if it is one, comes right after
    LetMicrophoneGoSoon();
}

// A focused button clicks when its key is let go (or a moment after the
// press, for a key held down): ready the microphone at the press, as for the
// mouse. A held key's repeats never come here.
void parlaroFrm::OnRecordButtonKeyDown(wxKeyEvent& event) {
    event.Skip();
    if (IsActivationKey(event.GetKeyCode()) && CouldStartRecording()) ReadyMicrophone();
}

// Instant announcement: the first click starts recording, the second stops it
// and plays it back at once between the chimes.
void parlaroFrm::WxBitmapButton3Click(wxCommandEvent& WXUNUSED(event)) {
    if (busy_) return;
    if (microphone_stat) {
        ShowMessage(wxT("The application is already recording for a stored message!"));
        return;
    }
    if (!microphone_asap_stat) {
        StartRecording(microphone_asap_stat);
        return;
    }
    if (TooSoonToStop()) return;

    BusyScope busy(this);
    const std::optional<SavedRecording> saved =
        StopRecording(microphone_asap_stat, wxT("Nothing was played."));
    if (!saved) return;
    ShowStatus(kStatusFinished);
    if (!WaitAlive(mic_lag_ms)) return;
    if (stopRequested_) {
        ShowStatus(kStatusStart);
        return;
    }
    ShowStatus(kStatusPlaying);
    const media::Result played = media::PlayAnnouncement(
        kFirstChime, saved->recording.path(), kSecondChime, [this] { return KeepAlive(); });
    if (played.failure == media::Failure::Stopped) {
        ShowStatus(kStatusStart);
        return;
    }
    if (!played.ok()) {
        // Nobody heard it: never let the window suggest it went out.
        ShowStatus(kStatusStart);
        ShowMessage(wxT("The announcement could not be played: ") + Sentence(played.error));
        return;
    }
    ShowStatus(kStatusDone);
    if (!saved->note.empty()) ShowMessage(saved->note);
    if (!played.note.empty()) ShowMessage(Sentence(played.note));
}

// Record preset: the first click starts recording, the second stops it and
// stores it under the preset selected at that moment.
void parlaroFrm::WxBitmapButton2Click(wxCommandEvent& WXUNUSED(event)) {
    if (busy_) return;
    if (microphone_asap_stat) {
        ShowMessage(wxT("The application is already recording for an instant message!"));
        return;
    }
    if (!microphone_stat) {
        StartRecording(microphone_stat);
        return;
    }
    if (TooSoonToStop()) return;

    BusyScope busy(this);
    const std::optional<SavedRecording> saved =
        StopRecording(microphone_stat, wxT("The preset was not changed."));
    if (!saved) return;
    ShowStatus(kStatusFinished);
    // Copied from the file just saved, never from whatever is under its name
    // now; the earlier preset is replaced only once the copy is whole on disk.
    // (wxCopyFile removes the old preset before it writes the new one, so a
    // kill or a full disk in between would lose it.)
    const media::Result stored =
        media::ReplaceWithCopy(saved->recording.path(), PresetFileName().ToStdString());
    if (!stored.ok()) {
        ShowStatus(kStatusStart);
        ShowMessage(wxT("The recording could not be stored in \"") +
                    WxComboBox1->GetString(WxComboBox1->GetCurrentSelection()) + wxT("\": ") +
                    Sentence(stored.error) + wxT(" The preset was not changed."));
    }
    if (!saved->note.empty()) ShowMessage(saved->note);
}

// Play preset: plays the selected preset between the chimes; during a preset
// recording it ends and stores that recording instead.
void parlaroFrm::WxBitmapButton1Click(wxCommandEvent& event) {
    if (busy_) return;
    if (microphone_stat) {
        WxBitmapButton2Click(event);
        return;
    }
    if (!WorkingFolderIsThere()) return;
    const wxString preset = PresetFileName();
    if (!wxFileExists(preset)) {
        ShowMessage(wxT("No message stored in this preset!"));
        return;
    }
    BusyScope busy(this);
    const media::Result played = media::PlayAnnouncement(
        kFirstChime, preset.ToStdString(), kSecondChime, [this] { return KeepAlive(); });
    if (played.failure == media::Failure::Stopped) {
        ShowStatus(kStatusStart);
    } else if (!played.ok()) {
        ShowMessage(wxT("This preset could not be played: ") + Sentence(played.error));
    } else if (!played.note.empty()) {
        ShowMessage(Sentence(played.note));
    }
}

// ----------------------------------------------------------------------------
// helpers of the handlers
// ----------------------------------------------------------------------------

// Lets the window repaint and answer the window manager while a handler
// waits. Returns false once the operator asked to stop or to close.
bool parlaroFrm::KeepAlive() {
    wxTheApp->Yield(true);
    return !closeRequested_ && !stopRequested_;
}

// Waits, keeping the window alive. Returns false when the window is to close.
bool parlaroFrm::WaitAlive(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        // Only a close ends the wait; a stop is for the caller to look at.
        KeepAlive();
        if (closeRequested_) return false;
        wxMilliSleep(5);
    }
    return true;
}

// Whether a click now would start a recording rather than stop one, or be
// refused or dropped.
bool parlaroFrm::CouldStartRecording() const {
    return !busy_ && !microphone_stat && !microphone_asap_stat;
}

// Whether a stop now would come within the desktop's double-click time of the
// recording's start.
bool parlaroFrm::TooSoonToStop() const {
    int doubleClickMs = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, this);
    if (doubleClickMs <= 0) doubleClickMs = 500;
    return std::chrono::steady_clock::now() - recordingStartedAt_ <
           std::chrono::milliseconds(doubleClickMs);
}

// Tells the operator when the working folder has gone away.
bool parlaroFrm::WorkingFolderIsThere() {
    const media::Result there = CheckWorkingFolder();
    if (there.ok()) return true;
    ShowStatus(kStatusStart);
    ShowMessage(Sentence(there.error));
    return false;
}

// Starts a recording and raises `recording`, the flag of its kind. If none
// can start, tells the operator why and leaves everything as it was.
void parlaroFrm::StartRecording(bool& recording) {
    if (!WorkingFolderIsThere()) return;
    const MicrophoneResult opened = OpenMicrophone();
    if (!opened.ok()) {
        ShowMessage(wxT("No recording could be started: ") + Sentence(opened.error));
        return;
    }
    recording = true;
    recordingStartedAt_ = std::chrono::steady_clock::now();
    ShowStatus(kStatusRecording);
}

// Waits for the last words, saves the recording to the last-announcement
// file and lowers `recording`. If it could not be saved, or nothing was heard
// in it, tells the operator, with `whatIsLost`, goes back to the start text
// and returns nothing, so nothing stale or empty is played or stored; nothing
// too when the window is to close meanwhile. A remark on a recording that was
// saved all the same (the input was lost midway) comes in its note.
std::optional<parlaroFrm::SavedRecording> parlaroFrm::StopRecording(bool& recording,
                                                                    const wxString& whatIsLost) {
    if (!WaitAlive(mic_lag_ms)) return std::nullopt;
    const MicrophoneResult closed = CloseMicrophone();
    recording = false;
    if (!closed.ok()) {
        ShowStatus(kStatusStart);
        // A folder that went away is the likelier cause, and the one to mend.
        const media::Result there = CheckWorkingFolder();
        ShowMessage((there.ok() ? wxT("The recording could not be saved: ") + Sentence(closed.error)
                                : Sentence(there.error)) +
                    wxT(" ") + whatIsLost);
        return std::nullopt;
    }
    const media::ResultWith<double> measured = media::ReadPeak(closed.value.path());
    if (!measured.ok()) {
        // What cannot be read back must not go out, nor be stored.
        ShowStatus(kStatusStart);
        ShowMessage(wxT("The recording could not be read back: ") + Sentence(measured.error) +
                    wxT(" ") + whatIsLost);
        return std::nullopt;
    }
    if (measured.value < kHeardPeak) {
        ShowStatus(kStatusStart);
        ShowMessage(wxT("Nothing was heard from the microphone: check that it is plugged in and "
                        "not muted. ") +
                    whatIsLost);
        return std::nullopt;
    }
    return SavedRecording{closed.value, closed.note.empty() ? wxString() : Sentence(closed.note)};
}

// Sets the status text and paints it at once, even between two steps of a
// handler that keeps the event loop waiting.
void parlaroFrm::ShowStatus(const wxString& text) {
    WxStaticText1->SetLabel(text);
    WxStaticText1->Update();
}

wxString parlaroFrm::PresetFileName() const {
    return wxString::Format(wxT("%ld"), static_cast<long>(WxComboBox1->GetCurrentSelection())) +
           wxT("_preset.wav");
}
