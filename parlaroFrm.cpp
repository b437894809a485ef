// parlaroFrm.cpp: builds the main window at its fixed geometry, handles its
// key and close events, and runs the three buttons: instant announcement,
// record preset and play preset.
#include "parlaroFrm.h"

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/settings.h>
#include <wx/bmpbuttn.h>
#include <wx/combobox.h>
#include <wx/intl.h>
#include <wx/stattext.h>

#include "microphone/microphone.h"
#include "ui/accessible_name.h"
#include "ui/compact_style.h"
#include "ui/level_meter.h"
#include "ui/message_box.h"
#include "ui/preset_tooltip.h"
#include "ui/rooms_menu.h"
#include "ui/text_fit.h"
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

// ----------------------------------------------------------------------------
// construction
// ----------------------------------------------------------------------------

parlaroFrm::parlaroFrm(wxWindow* parent, wxWindowID id, const wxString& title,
                       const wxPoint& position, const wxSize& size, long style)
    : wxFrame(parent, id, title, position, size, style),
      announcer_(*this, kFirstChime, kSecondChime) {
    CreateGUIControls();
    // Escape and held keys are seen by the frame before the focused control;
    // a key's release only by the control.
    Bind(wxEVT_CHAR_HOOK, &parlaroFrm::OnCharHook, this);
    Bind(wxEVT_KEY_UP, &parlaroFrm::OnKeyUp, this);
    for (wxWindow* child : GetChildren()) child->Bind(wxEVT_KEY_UP, &parlaroFrm::OnKeyUp, this);
    Bind(wxEVT_ACTIVATE, &parlaroFrm::OnActivate, this);
    Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent&) { ShowRoomsMenu(this); });
    // A record button readies the microphone when it is pressed, before the
    // click that starts the recording.
    for (wxWindow* button : {WxBitmapButton3, WxBitmapButton2}) {
        button->Bind(wxEVT_LEFT_DOWN, &parlaroFrm::OnRecordButtonPressed, this);
        button->Bind(wxEVT_LEFT_DCLICK, &parlaroFrm::OnRecordButtonPressed, this);
        button->Bind(wxEVT_LEFT_UP, &parlaroFrm::OnRecordButtonReleased, this);
        button->Bind(wxEVT_KEY_DOWN, &parlaroFrm::OnRecordButtonKeyDown, this);
    }
    outsideCalls_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        announcer_.ServeOutsideCalls();
        if (!announcer_.HasWaitingCalls()) outsideCalls_.Stop();
    });
    announcerWait_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        std::function<void()> task;
        task.swap(afterWait_);
        if (task) task();
    });
}

parlaroFrm::~parlaroFrm() {
    announcer_.RefuseOutsideCalls("parlaro was closed before it could play.");
}

void parlaroFrm::CreateGUIControls() {
    // The controls sit at fixed pixel positions made for a compact desktop
    // font; give them one so every text and image fits. Larger desktop text
    // grows the font and the layout alike.
    ApplyCompactStyle(this);
    const TextScale scaled = TextScale::OfDesktop();

    wxArrayString presetNames;
    for (int preset = 0; preset < folder::kPresets; ++preset) {
        presetNames.Add(PresetShown(preset));
    }

    WxStaticText1 =
        new wxStaticText(this, ID_WXSTATICTEXT1, _(" Click a button to start "),
                         scaled(wxPoint(159, 69)), wxDefaultSize, 0, wxT("WxStaticText1"));
    // GTK measured the label before its font reached it, which it does once
    // the window is shown: measure it again then, and fit the selector's
    // entries to the room GTK gave them. (Activation, see SettleOnceShown,
    // never comes without a seat, as under headless Wayland.)
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (!event.IsShown()) return;
        CallAfter([this] {
            FitSelectorTexts();
            FitStatusLabel();
        });
    });

    WxComboBox1 = new wxComboBox(this, ID_WXCOMBOBOX1, presetNames[0], scaled(wxPoint(159, 5)),
                                 scaled(wxSize(114, 21)), presetNames, wxCB_READONLY,
                                 wxDefaultValidator, wxT("WxComboBox1"));
    presetTooltip_ = std::make_unique<PresetTooltip>(WxComboBox1);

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

    // A thin strip under the status line, clear of its text at any scale.
    levelMeter_ = std::make_unique<LevelMeter>(
        this, wxRect(scaled(wxPoint(160, 86)), scaled(wxSize(112, 3))));

    // The buttons show only pictures: say in words what each one does.
    DescribeControl(WxBitmapButton3, _("Announce now"),
                    _("Announce now: click, speak, then click again to play it between the "
                      "chimes"));
    DescribeControl(WxBitmapButton2, _("Record preset"),
                    _("Record into the selected preset: click, speak, then click again to "
                      "store it"));
    DescribeControl(WxBitmapButton1, _("Play preset"),
                    _("Play the selected preset between the chimes"));

    SetTitle(wxT("parlaro"));
    SetIcon(wxNullIcon);
    // The client area is what the layout needs, whatever the window manager's
    // title bar takes; the outer size follows from it. (wxGTK 3.2's
    // SetClientSize left a frame without a resize border 1 pixel wide.)
    m_layoutClientSize = scaled(wxSize(281, 91));
    FitStatusTexts();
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
    FitSelectorTexts();
    FitStatusLabel();
    // The decorations are known now: outer size = layout + decorations.
    SetSize(m_layoutClientSize + GetSize() - GetClientSize());
    Center();
}

// The compact font is DejaVu Sans Condensed; a desktop without that face
// draws it in another, often wider one. Measured in the face it gets, a text
// that would be cut off gets a condensed face or a smaller size instead.
void parlaroFrm::FitStatusTexts() {
    wxArrayString texts;
    for (const wxString& text :
         {kStatusStart, kStatusRecording, kStatusFinished, kStatusPlaying, kStatusDone}) {
        texts.Add(wxGetTranslation(text));
    }
    // wxGTK sizes a label one pixel wider than its text, lest GTK wrap it.
    const int room = m_layoutClientSize.x - WxStaticText1->GetPosition().x - 1;
    const wxFont font = TextFitter(GetFont()).FontFor(*WxStaticText1, texts, room);
    if (font != WxStaticText1->GetFont()) WxStaticText1->SetFont(font);
}

// The selector's room for its text is known once GTK has laid it out.
void parlaroFrm::FitSelectorTexts() {
    const int room = SelectorTextRoom(WxComboBox1);
    if (room == 0) return;
    const wxFont font =
        TextFitter(GetFont()).FontFor(*WxComboBox1, WxComboBox1->GetStrings(), room);
    if (font != WxComboBox1->GetFont()) WxComboBox1->SetFont(font);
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
    announcer_.Close("parlaro was closed before it could play.");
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
        announcer_.StopWhatGoesOut();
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
    if (announcer_.state() == announcer::State::RecordingInstant) {
        announcer_.StopInstant();
    } else {
        announcer_.StartInstant();
    }
}

// Record preset: the first click starts recording, the second stops it and
// stores it under the preset selected at that moment.
void parlaroFrm::WxBitmapButton2Click(wxCommandEvent& WXUNUSED(event)) {
    if (announcer_.state() == announcer::State::RecordingPreset) {
        announcer_.StopPresetRecording();
    } else {
        announcer_.StartPresetRecording();
    }
}

// Play preset: plays the selected preset between the chimes; during a preset
// recording it ends and stores that recording instead.
void parlaroFrm::WxBitmapButton1Click(wxCommandEvent& event) {
    if (announcer_.state() == announcer::State::RecordingPreset) {
        WxBitmapButton2Click(event);
        return;
    }
    announcer_.PlayPreset(WxComboBox1->GetCurrentSelection());
}

void parlaroFrm::CallFromOutside(announcer::OutsideCall call) {
    announcer_.Call(std::move(call));
    if (announcer_.HasWaitingCalls() && !outsideCalls_.IsRunning()) outsideCalls_.Start(100);
}

// ----------------------------------------------------------------------------
// what the announcer shows and asks of the window
// ----------------------------------------------------------------------------

// Whether a click now would start a recording rather than stop one, or be
// refused or dropped.
bool parlaroFrm::CouldStartRecording() const {
    return announcer_.state() == announcer::State::Idle;
}

// Sets the status text and paints it at once.
void parlaroFrm::ShowStatus(const std::string& text) {
    WxStaticText1->SetLabel(wxGetTranslation(wxString::FromUTF8(text)));
    const announcer::State state = announcer_.state();
    levelMeter_->Follow(state == announcer::State::RecordingInstant ||
                        state == announcer::State::RecordingPreset);
    WxStaticText1->Update();
}

void parlaroFrm::ShowMessage(const std::string& text) {
    ::ShowMessage(wxString::FromUTF8(text));
}

// The application, unlike the window, is there until the program ends, and
// takes tasks from any thread.
void parlaroFrm::Post(std::function<void()> task) {
    wxTheApp->CallAfter(std::move(task));
}

void parlaroFrm::After(int milliseconds, std::function<void()> task) {
    afterWait_ = std::move(task);
    announcerWait_.StartOnce(milliseconds);
}

int parlaroFrm::SelectedPreset() {
    return WxComboBox1->GetCurrentSelection();
}

int parlaroFrm::DoubleClickMs() {
    return wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC, this);
}
