// A playback stream on a WASAPI endpoint, and what it needs of the endpoint
// before it is made.
#pragma once

#include "audio_endpoint.h"
#include "internal/output_stream.h"
#include "parlaro/result.h"

#include <memory>
#include <string>

namespace media {

// How a stream on `endpoint` has to be made: at its mix rate, with as much
// written before it plays as its buffer takes.
parlaro::ResultWith<OutputShape> ShapeOfEndpoint(IMMDevice* endpoint);

// Whether a stream can be made on `endpoint` (see MeansNoDevice).
bool CanPlayOn(IMMDevice* endpoint);

// A stream on `endpoint` at `shape`'s rate, made but not started.
parlaro::ResultWith<std::unique_ptr<OutputStream>> OpenWasapiOutput(IMMDevice* endpoint,
                                                                    const OutputShape& shape);

}  // namespace media
