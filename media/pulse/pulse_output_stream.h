// A playback stream on a PulseConnection, and what it needs of its sink
// before it is made.
#pragma once

#include "internal/output_stream.h"
#include "parlaro/result.h"
#include "pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

namespace media {

// How a stream on `sink` has to be made: at its rate, with as much written
// before it plays as the sink renders ahead.
OutputShape ShapeOfSink(const pa_sink_info& sink);

// A corked stream named `name` on `sink` (empty: the default one) at
// `shape`'s rate. Called without the loop lock; fails (Failure::NoAudio)
// when the server will not play it.
parlaro::ResultWith<std::unique_ptr<OutputStream>> OpenPulseOutput(
    std::shared_ptr<PulseConnection> connection, const std::string& name, const std::string& sink,
    const OutputShape& shape);

}  // namespace media
