// A recording as it was saved, held open: it reads exactly what was saved,
// whatever is later put under the file's name, for as long as this value or
// a copy of it lives. A value, so any thread may hold and copy it.
#pragma once

#include <memory>
#include <string>

namespace media {

class PendingFile;

class SavedRecording {
public:
    SavedRecording() = default;  // nothing saved
    // Made by the media layer from the file it committed.
    explicit SavedRecording(std::shared_ptr<const PendingFile> file);

    bool empty() const { return file_ == nullptr; }
    // A name that opens exactly the saved file, for the calls that take a
    // path (ReadPeak, PlayAnnouncement, ReplaceWithCopy); good while this
    // value lives. Empty when nothing was saved.
    std::string path() const;

private:
    std::shared_ptr<const PendingFile> file_;
};

}  // namespace media
