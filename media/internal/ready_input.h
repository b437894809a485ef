// The recorder's side of the input readied ahead of a recording (see
// media/ready_input.h): taking it when the recording starts.
#pragma once

#include "internal/input_stream.h"
#include "internal/sample_layout.h"
#include "media/ready_input.h"

#include <memory>

namespace media {

// The readied input at `layout`, taken out of keeping; one still being
// opened is waited for, since it began before any the caller could open
// now. Null when none was readied, or at another layout, or it was lost
// meanwhile. Whoever takes it closes it when done: it is readied again
// only by the next ReadyInputFor.
std::unique_ptr<InputStream> TakeReadyInput(const SampleLayout& layout);

}  // namespace media
