// The program in the middle of an announcement, for the test that kills it:
// lowers the other playback, then plays a tone of its own (1760 Hz, half
// scale) until it is killed. Prints "lowered" or "not lowered" once it has
// asked.
// Usage: duck_holder [PARLARO_DUCK_PATH]   (without it, parlaro-duck is
// found as the program finds it: beside itself, or in the libexec folder)
#include "pulse/ducking_helper.h"

#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [PARLARO_DUCK_PATH]\n", argv[0]);
        return 2;
    }
    if (argc == 2) media::SetDuckingHelperPath(argv[1]);
    media::DuckingHelper ducking;
    std::printf("%s\n", ducking.Lower().ok() ? "lowered" : "not lowered");
    std::fflush(stdout);

    constexpr int kRate = 48000;
    const pa_sample_spec format = {PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_simple* output = pa_simple_new(nullptr, "duck_holder", PA_STREAM_PLAYBACK, nullptr,
                                      "announcement", &format, nullptr, nullptr, nullptr);
    if (output == nullptr) return 1;
    std::vector<float> second(kRate);
    for (int i = 0; i < kRate; ++i) second[i] = 0.5f * std::sin(2 * M_PI * 1760.0 * i / kRate);
    for (;;) {
        if (pa_simple_write(output, second.data(), second.size() * sizeof(float), nullptr) < 0) {
            return 1;
        }
    }
}
