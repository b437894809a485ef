/*
 * Judges samples by their absolute value against a threshold: one function finds the span from the
 * first loud sample to the last, whose bounds can then be given to the other to look for gaps
 * inside it.
 */
#include "sample_checks.h"

#include <algorithm>
#include <cmath>

namespace test_support {

Region LoudRegion(const std::vector<float>& samples, float threshold) {
    Region region;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > threshold) {
            // An end of 0 means nothing loud was found yet. Loud samples at 3 and 7 give [3, 8).
            if (region.end == 0) region.begin = i;
            region.end = i + 1;
        }
    }
    return region;
}

size_t LongestQuietRun(const std::vector<float>& samples, size_t begin, size_t end,
                       float threshold) {
    size_t longest = 0, run = 0;
    for (size_t i = begin; i < end && i < samples.size(); ++i) {
        // A sample exactly at the threshold ends a quiet run.
        run = std::fabs(samples[i]) < threshold ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace test_support
