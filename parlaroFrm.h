// parlaroFrm.h: the main window: status label, preset selector and the three
// image buttons, with the event table that routes keys, closing and clicks.
#ifndef PARLAROFRM_H
#define PARLAROFRM_H

#include <wx/frame.h>
#include <wx/string.h>

#include <chrono>
#include <optional>
#include <set>

#include "media/saved_recording.h"

class wxBitmapButton;
class wxComboBox;
class wxStaticText;

// Caption, stay on top, close box, system menu and minimise box; no resize
// border and no maximise box.
#define parlaroFrm_STYLE (wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX)

// The texts of the status line.
inline const wxString kStatusStart = wxT(" Click a button to start ");
inline const wxString kStatusRecording = wxT("Click to stop recording");
inline const wxString kStatusFinished = wxT("Recording finished..");
inline const wxString kStatusPlaying = wxT("Playing Back..      ");
inline const wxString kStatusDone = wxT("Done..                        ");

class parlaroFrm : public wxFrame {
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

private:
    wxStaticText* WxStaticText1;
    wxComboBox* WxComboBox1;
    wxBitmapButton* WxBitmapButton3;
    wxBitmapButton* WxBitmapButton2;
    wxBitmapButton* WxBitmapButton1;
    // The client area the layout needs at the desktop's text scale.
    wxSize m_layoutClientSize;

    // While a handler saves or plays an announcement the window stays alive:
    // it repaints and answers the window manager, clicks on the buttons are
    // ignored, Escape stops the sound and a close request ends the program as
    // soon as the handler has let go.
    class BusyScope;
    // A recording just saved, held open so that it reads exactly what was
    // saved, and a remark still worth telling once it has been used (empty
    // when none).
    struct SavedRecording {
        media::SavedRecording recording;
        wxString note;
    };

    bool busy_ = false;
    bool closeRequested_ = false;
    bool stopRequested_ = false;
    // When the running recording started: a second click this soon is the
    // rest of a double click, not a stop.
    std::chrono::steady_clock::time_point recordingStartedAt_;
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
    void FitStatusLabel();

    bool KeepAlive();
    bool WaitAlive(int milliseconds);
    bool TooSoonToStop() const;
    bool WorkingFolderIsThere();
    void StartRecording(bool& recording);
    std::optional<SavedRecording> StopRecording(bool& recording, const wxString& whatIsLost);
    void ShowStatus(const wxString& text);
    wxString PresetFileName() const;

    DECLARE_EVENT_TABLE()
};

#endif  // PARLAROFRM_H
