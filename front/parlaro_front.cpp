// parlaro_front.cpp: the program users start. It answers what needs no
// window itself (help, version, bad usage, a request for the program already
// working in the folder) and otherwise becomes the window's program. It
// links no toolkit: a call from a script or a timer is answered without
// loading wxWidgets and GTK, which alone take longer than a click.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "front/start_request.h"

namespace {

// The window's program: beside this one in the build tree, in the libexec
// folder once installed.
std::string WindowProgram() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    std::string folder(self, static_cast<size_t>(length));
    folder.erase(folder.rfind('/') + 1);
    const std::string beside = folder + "parlaro-window";
    if (access(beside.c_str(), X_OK) == 0) return beside;
    return folder + PARLARO_BIN_TO_LIBEXEC + "/parlaro-window";
}

}  // namespace

int main(int argc, char** argv) {
    const folder::Request request = ReadStartRequest(argc, argv);
    bool folder_entered = false;
    const std::optional<folder::Outcome> answered = AnswerWithoutWindow(request, &folder_entered);
    if (answered) return folder::ExitStatus(*answered);
    if (folder_entered) {
        // The window's program enters it again: by its full name, since
        // this start already moved into it.
        if (char* here = get_current_dir_name()) {
            setenv("PARLARO_FOLDER", here, 1);
            std::free(here);
        }
    }
    // Same process, same name: the window manager and the desktop see parlaro.
    const std::string window = WindowProgram();
    execv(window.c_str(), argv);
    return folder::ExitStatus(RefuseRequest(
        request,
        folder::Outcome::Refused("the window's program " + window + " could not be started.")));
}
