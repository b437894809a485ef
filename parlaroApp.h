// parlaroApp.h: the application class; it builds and shows the main window.
#ifndef PARLAROAPP_H
#define PARLAROAPP_H

#include <wx/app.h>

class parlaroFrmApp : public wxApp {
public:
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;
};

#endif  // PARLAROAPP_H
