// The connection to the sound system, as the player sees it: whether it is
// still there, what its outputs are like, and a stream on one of them. A
// back-end (media/pulse/) defines Connect and what it returns.
#pragma once

#include "internal/output_stream.h"
#include "parlaro/result.h"

#include <memory>
#include <string>

namespace media {

class SoundServer {
public:
    // Connects to the desktop's sound server as `client_name`. Fails with
    // Failure::NoAudio saying why in plain words.
    static parlaro::ResultWith<std::unique_ptr<SoundServer>> Connect(const char* client_name);
    virtual ~SoundServer() = default;

    // Whether the server is still there.
    virtual bool Alive() = 0;
    // Whether its default output plays to someone: a server without a
    // device offers a stand-in that plays to nobody without complaint.
    virtual bool HasOutput() = 0;
    // What a stream on `output` (empty: the default one) has to be made
    // with; fails (Failure::NoAudio) when there is no such output.
    virtual parlaro::ResultWith<OutputShape> ShapeOf(const std::string& output) = 0;
    // A stream named `name` on `output` (empty: the default one) made with
    // `shape`, corked. Fails (Failure::NoAudio) when the server will not
    // play it.
    virtual parlaro::ResultWith<std::unique_ptr<OutputStream>> OpenOutput(
        const std::string& name, const std::string& output, const OutputShape& shape) = 0;
};

}  // namespace media
