// bare_frame.cpp: the smallest wxWidgets program with one frame, the
// yardstick for parlaro's start-up time and memory.
#include <wx/app.h>
#include <wx/frame.h>

class BareApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, wxT("bare frame"));
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(BareApp);
