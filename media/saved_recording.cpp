// A recording as it was saved, held open through its committed file.
#include "media/saved_recording.h"

#include "internal/pending_file.h"

namespace media {

SavedRecording::SavedRecording(std::shared_ptr<const PendingFile> file) : file_(std::move(file)) {}

std::string SavedRecording::path() const {
    return file_ ? file_->CommittedPath() : "";
}

}  // namespace media
