// parlaroFrm.h: the main window: status label, preset selector and the three
// image buttons, with the event table that routes keys, closing and clicks.
#ifndef PARLAROFRM_H
#define PARLAROFRM_H

#include <wx/frame.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "announcer/announcer.h"

class LevelMeter;
class PresetTooltip;
class wxBitmapButton;
class wxComboBox;
class wxStaticText;

// Caption, stay on top, close box, system menu and minimise box; no resize
// border and no maximise box.
#define parlaroFrm_STYLE (wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX)

// The texts of the status line.
inline const wxString kStatusStart = announcer::kStatusStart;
inline const wxString kStatusRecording = announcer::kStatusRecording;
inline const wxString kStatusFinished = announcer::kStatusFinished;
inline const wxString kStatusPlaying = announcer::kStatusPlaying;
inline const wxString kStatusDone = announcer::kStatusDone;

class parlaroFrm : public wxFrame, private announcer::Listener {
public:
    enum {
        ID_WXSTATICTEXT1 = 1005,
        ID_WXCOMBOBOX1 = 1004,
        ID_WXBITMAPBUTTON3 = 1003,
        ID_WXBITMAPBUTTON2 = 1002,
        ID_WXBITMAPBUTTON1 = 1001,
    };

    parlaroFrm(wxWindow* parent, wxWindowID id = 1, const wxString& title = wxT("parlaro"),
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
               long style = parlaroFrm_STYLE);
    virtual ~parlaroFrm();

    void OnClose(wxCloseEvent& event);
    void OnChar(wxKeyEvent& event);
    void WxBitmapButton3Click(wxCommandEvent& event);
    void WxBitmapButton2Click(wxCommandEvent& event);
    void WxBitmapButton1Click(wxCommandEvent& event);

    // A call from the command line, the session bus or a timer: carried out
    // by the same announcer as the buttons, under the same busy rules.
    void CallFromOutside(announcer::OutsideCall call);
    // Whether the announcer saves or plays now.
    bool busy() const { return announcer_.busy(); }

private:
    wxStaticText* WxStaticText1;
    wxComboBox* WxComboBox1;
    wxBitmapButton* WxBitmapButton3;
    wxBitmapButton* WxBitmapButton2;
    wxBitmapButton* WxBitmapButton1;
    // What each preset holds, told beside the selector.
    std::unique_ptr<PresetTooltip> presetTooltip_;
    // The microphone's level under the status line, while recording.
    std::unique_ptr<LevelMeter> levelMeter_;
    // The client area the layout needs at the desktop's text scale.
    wxSize m_layoutClientSize;

    // What the buttons do. While it saves or plays an announcement the
    // window's events go on: clicks on the buttons are dropped, Escape stops
    // the sound and closing the window ends the program at once.
    announcer::Announcer announcer_;
    // Runs only while calls from outside wait for the announcer to be idle.
    wxTimer outsideCalls_;
    // The announcer's one wait, and what it does then.
    wxTimer announcerWait_;
    std::function<void()> afterWait_;
    // Keys held down now: their auto-repeat must not click a button again.
    std::set<int> heldKeys_;

    void CreateGUIControls();
    void SettleOnceShown(wxActivateEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnKeyUp(wxKeyEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnRecordButtonPressed(wxMouseEvent& event);
    void OnRecordButtonReleased(wxMouseEvent& event);
    void OnRecordButtonKeyDown(wxKeyEvent& event);
    bool CouldStartRecording() const;
    void FitStatusTexts();
    void FitSelectorTexts();
    void FitStatusLabel();

    // announcer::Listener
    void ShowStatus(const std::string& text) override;
    void ShowMessage(const std::string& text) override;
    void Post(std::function<void()> task) override;
    void After(int milliseconds, std::function<void()> task) override;
    int SelectedPreset() override;
    int DoubleClickMs() override;

    DECLARE_EVENT_TABLE()
};

#endif  // PARLAROFRM_H
