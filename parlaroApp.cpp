// parlaroApp.cpp: process entry and start-up; everything after that is
// driven by the main window's events.
#include "parlaroApp.h"

#include <wx/filefn.h>

#include "media/audio_system.h"
#include "parlaroFrm.h"
#include "ui/preset_store.h"

IMPLEMENT_APP(parlaroFrmApp)

bool parlaroFrmApp::OnInit() {
    // wxApp::OnInit is not called on purpose: the program takes no command line.
    // The sound system starts now rather than on the first click, so its
    // start-up costs no part of the first announcement. Failures are told
    // when a recording is tried.
    media::StartAudioSoon();  // in the background: the window never waits for sound
    // Copies into a preset that a killed earlier run left half done.
    RemoveLeftoverCopies(wxGetCwd());
    parlaroFrm* frame = new parlaroFrm(nullptr);
    SetTopWindow(frame);
    frame->Show();
    return true;
}

int parlaroFrmApp::OnExit() {
    return 0;
}
