// A recording on its way to disk: a WAVE file written through a PendingFile.
#include "internal/recording_file.h"

#include "internal/posix_calls.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>

namespace media {

namespace {

// At most this much of a recording waits in memory for the disk: a few
// seconds at the rates recordings are made at, and a bound on the work of
// the final flush whatever the rate.
constexpr long long kFlushBytes = 256 * 1024;
constexpr auto kFlushPeriod = std::chrono::seconds(2);

}  // namespace

struct RecordingFile::Sound {
    SNDFILE* handle = nullptr;
    // Closing writes the final header; a discarded recording has no use for
    // it, so what the close says then does not matter.
    ~Sound() {
        if (handle != nullptr) static_cast<void>(sf_close(handle));
    }
};

parlaro::ResultWith<std::unique_ptr<RecordingFile>> RecordingFile::Create(
    const std::string& folder, const SampleLayout& layout) {
    std::unique_ptr<RecordingFile> file(new RecordingFile);
    file->layout_ = layout;
    parlaro::ResultWith<std::unique_ptr<PendingFile>> created = PendingFile::Create(folder);
    if (!created.ok()) return parlaro::ResultWith<std::unique_ptr<RecordingFile>>(created);
    file->file_ = std::move(created.value);
    SF_INFO info{};
    info.samplerate = layout.rate;
    info.channels = layout.channels;
    const int subformat = layout.bits == 8    ? SF_FORMAT_PCM_U8
                          : layout.bits == 16 ? SF_FORMAT_PCM_16
                                              : SF_FORMAT_PCM_32;
    info.format = SF_FORMAT_WAV | subformat;
    file->sound_ = std::make_unique<Sound>();
    file->sound_->handle = sf_open_fd(file->file_->fd(), SFM_WRITE, &info, SF_FALSE);
    if (file->sound_->handle == nullptr) {
        // The pending file removes itself.
        return parlaro::Result::Failed(
            parlaro::Failure::Disk,
            std::string("The recording file could not be started: ") + sf_strerror(nullptr) + ".");
    }
    file->flushed_at_ = std::chrono::steady_clock::now();
    return file;
}

RecordingFile::~RecordingFile() {
    Discard();
}

void RecordingFile::Discard() {
    sound_.reset();
    file_.reset();
}

parlaro::Result RecordingFile::Append(const void* samples, size_t bytes) {
    if (!written_.ok()) return written_;
    if (!sound_)
        return parlaro::Result::Failed(parlaro::Failure::Usage,
                                       "The recording is no longer there.");
    const int sample_bytes = CaptureSampleBits(layout_) / 8;
    const sf_count_t items = static_cast<sf_count_t>(bytes / sample_bytes);
    SNDFILE* const sound = sound_->handle;
    const sf_count_t written =
        sample_bytes == 2 ? sf_write_short(sound, static_cast<const short*>(samples), items)
                          : sf_write_int(sound, static_cast<const int*>(samples), items);
    frames_ += written / layout_.channels;
    if (written != items) {
        written_ = parlaro::Result::Failed(
            parlaro::Failure::Disk,
            std::string("The recording could not be written to disk: ") + sf_strerror(sound) + ".");
    }
    return written_;
}

// Only data and what is needed to read it back: the final fsync at CommitTo
// adds the header.
void RecordingFile::FlushIfDue() {
    if (!sound_) return;
    // libsndfile writes straight through to the descriptor: what it holds
    // follows from the frames written, without asking the file system.
    const long long written = frames_ * layout_.channels * (layout_.bits / 8);
    const long long waiting = written - flushed_bytes_;
    const auto now = std::chrono::steady_clock::now();
    if (waiting < kFlushBytes && (waiting <= 0 || now - flushed_at_ < kFlushPeriod)) return;
    // The system reports a failed write-back once: it is kept here, as a
    // failed Append is, since the fsync at CommitTo may not hear of it again.
    if (fdatasync(file_->fd()) != 0 && written_.ok()) {
        written_ = parlaro::Result::Failed(
            parlaro::Failure::Disk, std::string("The recording could not be written to disk: ") +
                                        std::strerror(errno) + ".");
    }
    flushed_bytes_ = written;
    flushed_at_ = now;
}

parlaro::Result RecordingFile::CommitTo(const std::string& target) {
    if (!file_ || !sound_)
        return parlaro::Result::Failed(parlaro::Failure::Usage,
                                       "The recording is no longer there.");
    parlaro::Result failure = written_;
    // Closing writes the final header: the lengths in it are now right.
    const int closed = sf_close(sound_->handle);
    sound_->handle = nullptr;
    sound_.reset();
    if (closed != 0 && failure.ok()) {
        failure = parlaro::Result::Failed(parlaro::Failure::Disk,
                                          "The recording could not be completed on disk.");
    }
    if (failure.ok()) failure = file_->CommitTo(target);
    if (!failure.ok()) Discard();
    return failure;
}

}  // namespace media
