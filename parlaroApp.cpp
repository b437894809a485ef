// parlaroApp.cpp: process entry and start-up; everything after that is
// driven by the main window's events.
#include "parlaroApp.h"

#include <wx/utils.h>

#include <cstdio>

#include "media/audio_system.h"
#include "media/file_replacement.h"
#include "parlaroFrm.h"
#include "ui/display_backend.h"
#include "ui/folder_guard.h"
#include "ui/message_box.h"
#include "ui/single_instance.h"
#include "ui/working_folder.h"

IMPLEMENT_APP(parlaroFrmApp)

namespace {

// This start ends at once, with this status: another program already works
// in this folder (0), or the working folder cannot be used (1).
bool endsAtOnce = false;
int endStatus = 0;

// What this program does when a later start in its folder asks for it.
bool BringForward() {
    wxWindow* top = wxTheApp->GetTopWindow();
    wxFrame* frame = wxDynamicCast(top, wxFrame);
    if (frame == nullptr) return false;
    frame->Iconize(false);
    frame->Show();
    frame->Raise();
    // A Wayland client cannot raise itself.
    return wxGetDisplayInfo().type != wxDisplayWayland;
}

}  // namespace

// The toolkit opens its display here, before OnInit: choose the backend first.
bool parlaroFrmApp::Initialize(int& argc, wxChar** argv) {
    PreferX11Display();
    return wxApp::Initialize(argc, argv);
}

bool parlaroFrmApp::OnInit() {
    // wxApp::OnInit is not called on purpose: the program takes no command line.
    const media::Result entered = EnterWorkingFolder();
    if (!entered.ok()) {
        // Said twice: started from a menu, standard error is seen by nobody.
        std::fprintf(stderr, "parlaro: %s\n", entered.error.c_str());
        ShowMessage(Sentence(entered.error));
        endsAtOnce = true;
        endStatus = 1;
        return true;
    }
    RememberWorkingFolder();
    const FolderClaim claim = ClaimWorkingFolder(BringForward);
    if (claim != FolderClaim::Ours) {
        if (claim == FolderClaim::OtherStaysHidden) {
            ShowMessage(wxT("parlaro is already running in this folder."));
        }
        endsAtOnce = true;
        return true;
    }
    // The sound system starts now rather than on the first click, so its
    // start-up costs no part of the first announcement. Failures are told
    // when a sound is played or a recording is tried.
    media::StartAudioSoon();  // in the background: the window never waits for sound
    // Files that a killed earlier run left half written; how many is of no
    // interest, and one that stays is only a hidden file.
    media::RemoveLeftoverFiles(".");
    parlaroFrm* frame = new parlaroFrm(nullptr);
    SetTopWindow(frame);
    frame->Show();
    return true;
}

int parlaroFrmApp::OnRun() {
    if (endsAtOnce) return endStatus;
    return wxApp::OnRun();
}

int parlaroFrmApp::OnExit() {
    return 0;
}
