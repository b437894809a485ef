// preset_store.cpp: atomic replacement of a preset file by a copy, and the
// sweep of copies that a killed program left behind.
#include "ui/preset_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <cerrno>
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

// Copies everything from `in` to `out`; returns 0 or the error. A full disk
// first shows as a short write: write on until every byte is down or the
// system says why not.
int CopyAll(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (ssize_t written = 0; written < got;) {
            const ssize_t now = write(out, buffer + written, got - written);
            if (now < 0 && errno == EINTR) continue;
            if (now < 0) return errno;
            written += now;
        }
    }
}

}  // namespace

bool ReplaceWithCopy(const wxString& source, const wxString& target) {
    // The one error of a failed copy goes to the toolkit's error log, which
    // shows it to the operator once the handler is done.
    auto fail = [&target](int error) {
        wxLogError(wxT("The recording could not be stored in the preset file \"%s\": %s. The "
                       "preset was not changed."),
                   target, wxSysErrorMsgStr(error));
        return false;
    };
    const int in = open(source.fn_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errno);
    // Beside the target, named from its absolute path: a bare file name would
    // put the temporary file in the system's temporary folder, and a rename
    // from there to another file system is no longer one step.
    wxFileName targetName(target);
    targetName.MakeAbsolute();
    std::string temporaryPath;
    const int out = CreateLockedCopy(targetName, &temporaryPath);
    if (out < 0) {
        const int error = errno;
        close(in);
        return fail(error);
    }

    int error = CopyAll(in, out);
    // The preset gets the recording's permissions (the temporary file was
    // made readable by its owner only).
    struct stat sourceStat;
    if (error == 0 && fstat(in, &sourceStat) == 0) fchmod(out, sourceStat.st_mode & 0777);
    // On disk before it takes the target's place.
    if (error == 0 && fsync(out) != 0) error = errno;
    if (error == 0 && rename(temporaryPath.c_str(), targetName.GetFullPath().fn_str()) != 0) {
        error = errno;
    }
    if (error != 0) unlink(temporaryPath.c_str());
    close(in);
    close(out);  // drops the lock last of all
    return error == 0 || fail(error);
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
