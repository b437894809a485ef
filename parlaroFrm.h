// parlaroFrm.h: the main window: status label, preset selector and the three
// image buttons, with the event table that routes keys, closing and clicks.
#ifndef PARLAROFRM_H
#define PARLAROFRM_H

#include <wx/frame.h>

class wxBitmapButton;
class wxComboBox;
class wxStaticText;

// Caption, stay on top, close box, system menu and minimise box; no resize
// border and no maximise box.
#define parlaroFrm_STYLE (wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX)

class parlaroFrm : public wxFrame {
public:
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

    enum {
        ID_WXSTATICTEXT1 = 1005,
        ID_WXCOMBOBOX1 = 1004,
        ID_WXBITMAPBUTTON3 = 1003,
        ID_WXBITMAPBUTTON2 = 1002,
        ID_WXBITMAPBUTTON1 = 1001,
    };

    void CreateGUIControls();
    void SettleOnceShown(wxActivateEvent& event);
    void FitStatusLabel();

    void StartRecording(bool& recording);
    bool StopRecording(bool& recording, const wxString& whatIsLost, wxString& note);
    void ShowStatus(const wxString& text);
    wxString PresetFileName() const;

    DECLARE_EVENT_TABLE()
};

#endif  // PARLAROFRM_H
