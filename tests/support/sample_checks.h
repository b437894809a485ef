// Plain checks of recorded samples, for the tests on Linux and on Windows:
// where the loud part is, and the longest quiet run inside it.
#pragma once

#include <cstddef>
#include <vector>

namespace test_support {

// Index of the first and one past the last sample louder than `threshold`
// (both 0 when none is).
struct Region {
    size_t begin = 0;
    size_t end = 0;
};
Region LoudRegion(const std::vector<float>& samples, float threshold);

// The longest run of samples quieter than `threshold` inside [begin, end).
size_t LongestQuietRun(const std::vector<float>& samples, size_t begin, size_t end,
                       float threshold);

}  // namespace test_support
