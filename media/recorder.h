// Records from the default input through SDL into a RecordingFile, which a
// writer thread fills while the capture runs; memory stays flat however long
// the recording.
#pragma once

#include "media/recording_file.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace media {

struct SaveOutcome {
    std::string error;  // empty: saved
    std::string note;   // on success, something worth telling
};

class Recorder {
public:
    Recorder() = default;
    ~Recorder();  // stops and discards whatever is not saved
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Each returns an empty string on success, otherwise why it failed.
    std::string Open(const SampleLayout& layout);
    std::string SetLayout(const SampleLayout& layout);
    std::string Record();
    std::string Stop();
    SaveOutcome Save(const std::string& target);
    // The file the last Save wrote, still open: it reads exactly that
    // recording whatever is later put under its name.
    std::unique_ptr<PendingFile> TakeSaved() { return std::move(saved_); }
    // Stops recording and releases the device. Returns a note when the
    // device did not let go in time (it is then left to close by itself).
    std::string Close();

    const SampleLayout& layout() const { return layout_; }

private:
    std::string OpenDevice();
    void CloseDevice();
    void StartWriter();
    void StopWriter();
    void WriterLoop();
    void Drain(bool keep_all);
    std::string Pause();
    long long CapturedFrames() const;

    SampleLayout layout_;
    SDL_AudioDeviceID device_ = 0;
    int device_buffer_frames_ = 0;
    int frame_bytes_ = 0;
    std::string close_note_;

    std::mutex file_mutex_;  // the writer appends to file_ under it
    std::unique_ptr<RecordingFile> file_;
    std::unique_ptr<PendingFile> saved_;
    std::atomic<bool> recording_{false};
    std::chrono::steady_clock::time_point opened_at_;
    std::chrono::steady_clock::time_point segment_start_;
    std::chrono::steady_clock::duration recorded_before_{};  // earlier segments

    std::thread writer_;
    std::mutex writer_mutex_;
    std::condition_variable writer_wake_;
    bool writer_stop_ = false;
    std::atomic<long long> frames_written_{0};
    std::atomic<bool> device_lost_{false};
    std::atomic<long long> frames_at_loss_{0};
};

}  // namespace media
