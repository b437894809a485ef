// A recording on its way to disk: a WAVE file written through a PendingFile.
#include "internal/recording_file.h"

#include <unistd.h>

namespace media {

namespace {

// At most this much of a recording waits in memory for the disk: a few
// seconds at the rates recordings are made at, and a bound on the work of
// the final flush whatever the rate.
constexpr long long kFlushBytes = 256 * 1024;
constexpr auto kFlushPeriod = std::chrono::seconds(2);

}  // namespace

std::unique_ptr<RecordingFile> RecordingFile::Create(const std::string& folder,
                                                     const SampleLayout& layout,
                                                     std::string* error) {
    std::unique_ptr<RecordingFile> file(new RecordingFile);
    file->layout_ = layout;
    Result created;
    file->file_ = PendingFile::Create(folder, &created);
    if (!file->file_) {
        *error = created.error;
        return nullptr;
    }
    SF_INFO info{};
    info.samplerate = layout.rate;
    info.channels = layout.channels;
    const int subformat = layout.bits == 8    ? SF_FORMAT_PCM_U8
                          : layout.bits == 16 ? SF_FORMAT_PCM_16
                                              : SF_FORMAT_PCM_32;
    info.format = SF_FORMAT_WAV | subformat;
    file->sound_ = sf_open_fd(file->file_->fd(), SFM_WRITE, &info, SF_FALSE);
    if (file->sound_ == nullptr) {
        *error =
            std::string("The recording file could not be started: ") + sf_strerror(nullptr) + ".";
        return nullptr;  // the pending file removes itself
    }
    file->flushed_at_ = std::chrono::steady_clock::now();
    return file;
}

RecordingFile::~RecordingFile() {
    Discard();
}

void RecordingFile::Discard() {
    if (sound_ != nullptr) sf_close(sound_);
    sound_ = nullptr;
    file_.reset();
}

bool RecordingFile::Append(const void* samples, size_t bytes) {
    if (sound_ == nullptr || !write_error_.empty()) return false;
    const int sample_bytes = CaptureSampleBits(layout_) / 8;
    const sf_count_t items = static_cast<sf_count_t>(bytes / sample_bytes);
    const sf_count_t written =
        sample_bytes == 2 ? sf_write_short(sound_, static_cast<const short*>(samples), items)
                          : sf_write_int(sound_, static_cast<const int*>(samples), items);
    frames_ += written / layout_.channels;
    if (written != items) {
        write_error_ =
            std::string("The recording could not be written to disk: ") + sf_strerror(sound_) + ".";
        return false;
    }
    return true;
}

// Only data and what is needed to read it back: the final fsync at CommitTo
// adds the header. A failure here is left for that fsync to tell.
void RecordingFile::FlushIfDue() {
    if (sound_ == nullptr) return;
    // libsndfile writes straight through to the descriptor: what it holds
    // follows from the frames written, without asking the file system.
    const long long written = frames_ * layout_.channels * (layout_.bits / 8);
    const long long waiting = written - flushed_bytes_;
    const auto now = std::chrono::steady_clock::now();
    if (waiting < kFlushBytes && (waiting <= 0 || now - flushed_at_ < kFlushPeriod)) return;
    fdatasync(file_->fd());
    flushed_bytes_ = written;
    flushed_at_ = now;
}

std::string RecordingFile::CommitTo(const std::string& target) {
    if (!file_ || sound_ == nullptr) return "The recording is no longer there.";
    std::string failure = write_error_;
    // Closing writes the final header: the lengths in it are now right.
    if (sf_close(sound_) != 0 && failure.empty()) {
        failure = "The recording could not be completed on disk.";
    }
    sound_ = nullptr;
    if (!failure.empty()) {
        Discard();
        return failure;
    }
    const Result committed = file_->CommitTo(target);
    if (!committed.ok()) {
        Discard();
        return committed.error;
    }
    return "";
}

}  // namespace media
