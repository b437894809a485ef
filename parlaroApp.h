// parlaroApp.h: the application class; it builds and shows the main window.
#ifndef PARLAROAPP_H
#define PARLAROAPP_H

#include <wx/app.h>
#include <wx/event.h>

class parlaroFrmApp : public wxApp {
public:
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

private:
    void OnFirstPaint(wxPaintEvent& event);
};

#endif  // PARLAROAPP_H
