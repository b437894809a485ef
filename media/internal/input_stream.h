// The default input, captured through the sound server: one record stream on
// a connection of its own. It gathers what arrives for a writer to take, and
// notes when each piece arrived, so that a moment can be turned into a frame
// of the stream. It tells when the input stops being a microphone. Private
// to the media layer: the recorder is its user. A back-end (media/pulse/)
// defines Open and what it returns.
#pragma once

#include "internal/sample_layout.h"
#include "parlaro/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace media {

class InputStream {
public:
    using Clock = std::chrono::steady_clock;

    // Starts capturing the default input at `layout`, at once. Fails with
    // Failure::NoAudio and a sentence for the operator when there is no
    // sound server or no microphone (a stand-in that would record silence
    // counts as none).
    static parlaro::ResultWith<std::unique_ptr<InputStream>> Open(const SampleLayout& layout);
    virtual ~InputStream() = default;  // never waits for the sound server

    // Every method may be called from any thread.

    // Moves what has arrived since the last call to the end of `bytes`
    // (interleaved samples of CaptureSampleBits) and returns the stream's
    // frame number of the first frame moved.
    virtual long long Take(std::vector<std::uint8_t>* bytes) = 0;
    // The first frame heard at `moment` or later, as far as the arrivals
    // tell (a piece that arrives at A was heard by A). It may not have
    // arrived yet.
    virtual long long FrameHeardAt(Clock::time_point moment) = 0;
    // Waits until the audio heard up to `moment` has arrived, or the input is
    // lost, or `deadline` passes. While it is still on its way, the server is
    // asked to send in small pieces.
    virtual void AwaitAudioUntil(Clock::time_point moment, Clock::time_point deadline) = 0;
    // Back to large pieces, after AwaitAudioUntil, while recording goes on.
    virtual void SendInLargePieces() = 0;
    // While nobody takes what arrives, keeps only about its last `span`
    // (zero: keeps all of it, for a writer that takes it).
    virtual void KeepOnlyLatest(Clock::duration span) = 0;
    // Calls `call` on the server's thread, with nothing held that its caller
    // might wait for, each time a piece arrives while `bytes` or more wait to
    // be taken: a writer's wake-up. An empty `call` stops it.
    virtual void CallWhenGathered(size_t bytes, std::function<void()> call) = 0;
    // The frame from which on the stream no longer carries the microphone
    // (it went away, or the server moved the stream to a stand-in); none
    // while it does.
    virtual std::optional<long long> LostFrom() = 0;

    virtual int frame_bytes() const = 0;
};

}  // namespace media
