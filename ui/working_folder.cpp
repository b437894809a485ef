// working_folder.cpp: the working folder made, checked and entered at start.
#include "ui/working_folder.h"

#include <wx/msgdlg.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Why no file can be made in `folder`, or "" when one can. Permissions
// alone do not tell (a read-only file system, root), so a file is made.
std::string WhyNotWritable(const std::string& folder) {
    std::string probe = folder + "/.parlaro-write-check-XXXXXX";
    const int file = mkstemp(probe.data());
    if (file < 0) return std::strerror(errno);
    close(file);
    unlink(probe.c_str());
    return "";
}

[[noreturn]] void Refuse(const std::string& sentence) {
    std::fprintf(stderr, "parlaro: %s\n", sentence.c_str());
    wxMessageBox(wxString::FromUTF8(sentence), wxT("Parlaro"), wxOK | wxICON_ERROR);
    std::exit(1);
}

}  // namespace

void EnterWorkingFolder() {
    const char* chosen = std::getenv("PARLARO_FOLDER");
    if (chosen == nullptr) return;
    const std::string folder = chosen;
    if (folder.empty()) {
        // parlaro-launcher passes an empty choice when it had nothing to go by.
        Refuse(
            "Parlaro has no working folder: HOME is not set, and neither PARLARO_FOLDER "
            "nor XDG_DATA_HOME names one.");
    }
    const std::string named = "The working folder \"" + folder + "\"";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) Refuse(named + " could not be made: " + error.message() + ".");
    if (!std::filesystem::is_directory(folder, error)) {
        Refuse(named + " could not be made: " + std::strerror(ENOTDIR) + ".");
    }
    const std::string why = WhyNotWritable(folder);
    if (!why.empty()) Refuse(named + " cannot be written: " + why + ".");
    if (chdir(folder.c_str()) != 0) {
        Refuse(named + " cannot be entered: " + std::strerror(errno) + ".");
    }
}
