// preset_store.cpp: atomic replacement of a preset file by a copy, and the
// sweep of copies that a killed program left behind.
#include "ui/preset_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <string>

namespace {

// Whether `name` is the temporary name of a preset copy: "." + "N_preset.wav"
// + "." + the six characters that make it unique.
bool IsCopyName(const wxString& name) {
    const wxString preset = wxT("_preset.wav.");
    if (name.length() != 1 + 1 + preset.length() + 6) return false;
    return name[0] == '.' && name[1] >= '0' && name[1] <= '8' &&
           name.Mid(2, preset.length()) == preset;
}

// Creates and locks a fresh temporary file beside `target`: ".<name>.XXXXXX".
// Returns its descriptor (-1 with errno set) and its path in `path`.
int CreateLockedCopy(const wxFileName& target, std::string* path) {
    for (;;) {
        std::string pattern = std::string(target.GetPath().fn_str()) + "/." +
                              std::string(target.GetFullName().fn_str()) + ".XXXXXX";
        const int fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        // The leftover sweep of another program start may have taken the file
        // between its creation and the lock: then make another.
        struct stat byFd, byName;
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &byFd) == 0 &&
            stat(pattern.c_str(), &byName) == 0 && byFd.st_ino == byName.st_ino &&
            byFd.st_dev == byName.st_dev) {
            *path = pattern;
            return fd;
        }
        close(fd);
    }
}

}  // namespace

bool ReplaceWithCopy(const wxString& source, const wxString& target) {
    wxFile in;
    if (!in.Open(source)) return false;  // already logged by the toolkit
    // Beside the target, named from its absolute path: a bare file name would
    // put the temporary file in the system's temporary folder, and a rename
    // from there to another file system is no longer one step.
    wxFileName targetName(target);
    targetName.MakeAbsolute();
    std::string temporaryPath;
    const int fd = CreateLockedCopy(targetName, &temporaryPath);
    if (fd < 0) {
        wxLogSysError(wxT("Cannot create a temporary file beside '%s'"), target);
        return false;
    }
    wxFile out(fd);  // closes it, and so drops the lock, last of all

    bool copied = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = in.Read(buffer, sizeof buffer);
        if (got == wxInvalidOffset) copied = false;
        if (got <= 0) break;
        // A full disk first shows as a short write, which the toolkit does not
        // log: write on until every byte is written or the error is logged.
        for (ssize_t written = 0; copied && written < got;) {
            const size_t now = out.Write(buffer + written, got - written);
            copied = now > 0;
            written += static_cast<ssize_t>(now);
        }
        if (!copied) break;
    }
    // The preset gets the recording's permissions (the temporary file was
    // made readable by its owner only).
    struct stat sourceStat;
    if (copied && fstat(in.fd(), &sourceStat) == 0) fchmod(fd, sourceStat.st_mode & 0777);
    // Flush the copy to disk before it takes the target's place.
    copied = copied && out.Flush();
    if (copied) {
        if (rename(temporaryPath.c_str(), targetName.GetFullPath().fn_str()) == 0) return true;
        wxLogSysError(wxT("Cannot store the recording as '%s'"), target);
    }
    unlink(temporaryPath.c_str());
    return false;
}

int RemoveLeftoverCopies(const wxString& folder) {
    wxDir dir(folder);
    if (!dir.IsOpened()) return 0;
    int removed = 0;
    wxString name;
    for (bool found = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); found;
         found = dir.GetNext(&name)) {
        if (!IsCopyName(name)) continue;
        const wxString path = wxFileName(folder, name).GetFullPath();
        // O_NOFOLLOW: a symlink under such a name is not ours; it is removed
        // below as a name, never opened.
        const int fd = open(path.fn_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);  // a copy in progress
            continue;
        }
        if (unlink(path.fn_str()) == 0) ++removed;
        if (fd >= 0) close(fd);
    }
    return removed;
}
