// A frame with one button that opens a message box. It writes what it
// sees to the file named on its command line, so that the check outside
// Wine can compare it with what the X server shows (plain "\n" line ends,
// for grep).
#include <SDL_version.h>
#include <ebur128.h>
#include <sndfile.h>
#include <soxr.h>
#include <wx/wx.h>

#include <fstream>
#include <string>

namespace {

constexpr int kClientWidth = 300;
constexpr int kClientHeight = 100;

// One call into each sound library, so that each must link.
std::string LibraryVersions() {
    SDL_version sdl;
    SDL_GetVersion(&sdl);
    int major = 0, minor = 0, patch = 0;
    ebur128_get_version(&major, &minor, &patch);
    return std::string("libraries ") + sf_version_string() + " " + soxr_version() + " ebur128-" +
           std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
           " sdl2-" + std::to_string(sdl.major) + "." + std::to_string(sdl.minor) + "." +
           std::to_string(sdl.patch);
}

class SmokeFrame : public wxFrame {
public:
    explicit SmokeFrame(const std::string& report_path)
        : wxFrame(nullptr, wxID_ANY, "Parlaro smoke", wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX)),
          report_(report_path, std::ios::binary) {
        auto* button = new wxButton(this, wxID_ANY, "Say hello");
        button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            wxMessageBox("Hello from the Windows build.", "Parlaro smoke message", wxOK, this);
            Report("message answered");
        });
        SetClientSize(kClientWidth, kClientHeight);
    }

    // Called once the frame is on screen.
    void ReportSizes() {
        const wxSize client = GetClientSize();
        const wxSize outer = GetSize();
        Report("client " + std::to_string(client.x) + "x" + std::to_string(client.y));
        Report("outer " + std::to_string(outer.x) + "x" + std::to_string(outer.y));
        Report(LibraryVersions());
    }

private:
    void Report(const std::string& line) { report_ << line << std::endl; }

    std::ofstream report_;
};

class SmokeApp : public wxApp {
public:
    bool OnInit() override {
        if (argc != 2) {
            wxMessageBox("Usage: smoke REPORT-FILE", "Parlaro smoke", wxOK | wxICON_ERROR);
            return false;
        }
        auto* frame = new SmokeFrame(argv[1].ToStdString());
        frame->Show();
        CallAfter([frame] { frame->ReportSizes(); });
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP(SmokeApp);
