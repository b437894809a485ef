// The recorder's side of the input kept ready (see media/ready_input.h):
// taking it for a recording and handing it back afterwards.
#pragma once

#include "internal/input_stream.h"
#include "internal/sample_layout.h"
#include "media/ready_input.h"

#include <memory>

namespace media {

// The input kept ready at `layout`, taken out of keeping; null when there is
// none (not kept, another layout, or lost meanwhile).
std::unique_ptr<InputStream> TakeReadyInput(const SampleLayout& layout);
// An input a recording is done with: kept ready again when inputs are kept
// and it still hears the microphone, closed otherwise.
void ReturnInput(std::unique_ptr<InputStream> input, const SampleLayout& layout);

}  // namespace media
