// parlaroApp.cpp: process entry and start-up; everything after that is
// driven by the main window's events.
#include "parlaroApp.h"

#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "announcer/announcer.h"
#include "folder/request.h"
#include "front/start_request.h"
#include "journal/journal.h"

#include "folder/folder_guard.h"
#include "folder/single_instance.h"
#include "folder/working_folder.h"
#include "media/audio_system.h"
#include "media/file_replacement.h"
#include "parlaroFrm.h"
#include "ui/application_bus.h"
#include "ui/display_backend.h"
#include "ui/message_box.h"
#include "ui/translations.h"

wxIMPLEMENT_APP_NO_MAIN(parlaroFrmApp);

namespace {

// What this start was asked on its command line.
folder::Request startRequest;
// The working folder was entered before the toolkit started.
bool folderEntered = false;

// This start ends at once, with this status: another program already works
// in this folder (0), or the working folder cannot be used (1).
bool endsAtOnce = false;
int endStatus = 0;

// The answer to a call that comes as the window closes.
const char kClosing[] = "parlaro is closing.";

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

// Carries out a request line from a later start in this folder, on the GUI
// thread once its events are served, and answers it from there.
void CarryOutRequest(folder::FolderCall asked) {
    wxTheApp->CallAfter([asked] {
        const folder::Request request = folder::ParseRequestLine(asked.line);
        auto* frame = wxDynamicCast(wxTheApp->GetTopWindow(), parlaroFrm);
        if (request.kind == folder::Request::Kind::Refused || frame == nullptr) {
            const std::string why = frame == nullptr ? kClosing : request.error;
            journal::Journal(journal::Event::Failed, "A call from a later start", request.caller,
                             why);
            asked.answer(folder::Outcome::Refused(why));
            return;
        }
        announcer::OutsideCall call;
        call.request = request;
        // A line of an older start carries no deadline: its wait counts
        // from its arrival.
        call.request.until =
            request.until.value_or(asked.arrived + announcer::Announcer::kOutsideWait);
        call.gone = asked.gone;
        call.taken = asked.taken;
        call.reply = asked.answer;
        frame->CallFromOutside(std::move(call));
    });
}

}  // namespace

int main(int argc, char** argv) {
    startRequest = ReadStartRequest(argc, argv);
    const std::optional<folder::Outcome> answered =
        AnswerWithoutWindow(startRequest, &folderEntered);
    if (answered) return folder::ExitStatus(*answered);
    return wxEntry(argc, argv);
}

// The toolkit opens its display here, before OnInit: choose the backend first.
bool parlaroFrmApp::Initialize(int& argc, wxChar** argv) {
    PreferX11Display();
    return wxApp::Initialize(argc, argv);
}

bool parlaroFrmApp::OnInit() {
    // wxApp::OnInit is not called on purpose: main has read the command line.
    UseDesktopLanguage();
    const parlaro::Result entered =
        folderEntered ? parlaro::Result{} : folder::EnterWorkingFolder();
    if (!entered.ok()) {
        // Said twice: started from a menu, standard error is seen by nobody.
        std::fprintf(stderr, "parlaro: %s\n", entered.error.c_str());
        ShowMessage(Sentence(entered.error));
        endsAtOnce = true;
        endStatus = folder::ExitStatus(folder::Outcome::Refused(entered.error));
        return true;
    }
    folder::RememberWorkingFolder();
    // A request is carried to another program only if one took the folder
    // since main asked.
    const bool requested = startRequest.kind == folder::Request::Kind::PlayPreset;
    folder::Outcome answer;
    folder::Request forwarded = startRequest;
    forwarded.until = announcer::Announcer::Clock::now() + announcer::Announcer::kOutsideWait;
    // The folder's calls reach the window's thread through wxWidgets' queue.
    const auto post = [](std::function<void()> work) { wxTheApp->CallAfter(std::move(work)); };
    const folder::FolderClaim claim = folder::ClaimWorkingFolder(
        folder::FolderOwner{BringForward, CarryOutRequest, post},
        requested ? folder::RequestLine(forwarded) : "", &answer, *forwarded.until);
    if (claim == folder::FolderClaim::StrangerHoldsName) {
        // Two copies in one folder would record over each other: none starts.
        const std::string told = StrangerHoldsFolder("parlaro does not start here.");
        endStatus = folder::ExitStatus(RefuseRequest(startRequest, folder::Outcome::Refused(told)));
        ShowMessage(Sentence(told));
        endsAtOnce = true;
        return true;
    }
    if (claim != folder::FolderClaim::Ours) {
        if (claim == folder::FolderClaim::OtherStaysHidden && !requested) {
            ShowMessage(wxT("parlaro is already running in this folder."));
        }
        if (requested) {
            // The other program logged what it answered; one that did not
            // answer logged nothing.
            if (claim == folder::FolderClaim::OtherAnswered) {
                Say(answer.text.empty() ? NoAnswerInTime() : answer.text);
            } else {
                answer = RefuseRequest(startRequest, folder::Outcome::Refused(NoAnswerInTime()));
            }
            endStatus = folder::ExitStatus(answer);
        }
        endsAtOnce = true;
        return true;
    }
    // Files that a killed earlier run left half written; how many is of no
    // interest, and one that stays is only a hidden file.
    media::RemoveLeftoverFiles(".");
    parlaroFrm* frame = new parlaroFrm(nullptr);
    SetTopWindow(frame);
    frame->Bind(wxEVT_PAINT, &parlaroFrmApp::OnFirstPaint, this);
    frame->Show();
    ServeApplicationOnBus(
        {[] { BringForward(); },
         [](announcer::OutsideCall call) {
             auto* shown = wxDynamicCast(wxTheApp->GetTopWindow(), parlaroFrm);
             if (shown == nullptr) {
                 const bool stop = call.request.kind == folder::Request::Kind::Stop;
                 journal::Journal(journal::Event::Failed,
                                  stop ? "The stop" : folder::PresetName(call.request.preset),
                                  call.request.caller, kClosing);
                 call.reply(folder::Outcome::Refused(kClosing));
             } else {
                 shown->CallFromOutside(std::move(call));
             }
         }});
    if (requested) {
        // Asked to play while none ran here: this program plays it once it is up.
        announcer::OutsideCall call;
        call.request = startRequest;
        call.reply = [](const folder::Outcome& said) { Say(said.text); };
        CallAfter([frame, call] { frame->CallFromOutside(call); });
    }
    return true;
}

// The sound system starts once the window has been drawn, rather than on the
// first click, so that its start-up costs no part of the first announcement;
// before, it would take the cores the window needs to come up. Failures are
// told when a sound is played or a recording is tried.
void parlaroFrmApp::OnFirstPaint(wxPaintEvent& event) {
    event.Skip();
    wxWindow* frame = wxDynamicCast(event.GetEventObject(), wxWindow);
    if (frame != nullptr) frame->Unbind(wxEVT_PAINT, &parlaroFrmApp::OnFirstPaint, this);
    media::StartAudioSoon();  // in the background: the window never waits for sound
}

int parlaroFrmApp::OnRun() {
    if (endsAtOnce) return endStatus;
    return wxApp::OnRun();
}

int parlaroFrmApp::OnExit() {
    return 0;
}
