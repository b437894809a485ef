// parlaroApp.cpp: process entry and start-up; everything after that is
// driven by the main window's events.
#include "parlaroApp.h"

#include "parlaroFrm.h"

IMPLEMENT_APP(parlaroFrmApp)

bool parlaroFrmApp::OnInit() {
    // wxApp::OnInit is not called on purpose: the program takes no command line.
    parlaroFrm* frame = new parlaroFrm(nullptr);
    SetTopWindow(frame);
    frame->Show();
    return true;
}

int parlaroFrmApp::OnExit() {
    return 0;
}
