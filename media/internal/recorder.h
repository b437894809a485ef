// Records from the default input into a RecordingFile, which a writer thread
// fills while the capture runs; memory stays flat however long the recording.
#pragma once

#include "internal/sample_layout.h"
#include "media/saved_recording.h"
#include "parlaro/result.h"

#include <memory>
#include <string>

namespace media {

class Recorder {
public:
    Recorder();
    ~Recorder();  // stops and discards whatever is not saved
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Opens the default input at `layout` and starts capturing at once, so
    // the first word is not lost between Open and Record.
    parlaro::Result Open(const SampleLayout& layout);
    parlaro::Result SetLayout(const SampleLayout& layout);
    // Starts or continues the recording.
    parlaro::Result Record();
    parlaro::Result Stop();
    // Ends the recording and puts it in place of `target`; gives back the
    // file as saved. A recording that lost its input midway is saved up to
    // the loss, with a note saying so.
    parlaro::ResultWith<SavedRecording> Save(const std::string& target);
    // Stops recording and closes the input without waiting for the sound
    // server; an unsaved recording is discarded.
    void Close();

    const SampleLayout& layout() const;

private:
    // The device, the writer thread and their shared state.
    class Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace media
