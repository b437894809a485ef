// Measures what a listener hears in a stretch of recorded sound: EBU R128
// integrated loudness, true peak and the mean (a DC offset), for the
// end-to-end tests written in Python.
//   loudness_meter FILE RATE CHANNELS [FROM_SECONDS TO_SECONDS]
// FILE holds raw interleaved 32-bit float samples. Prints one line:
//   lufs=<LUFS or none> true_peak_dbtp=<dBTP> mean=<mean of the first channel>
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: %s FILE RATE CHANNELS [FROM_SECONDS TO_SECONDS]\n", argv[0]);
        return 2;
    }
    const long rate = std::atol(argv[2]);
    const int channels = std::atoi(argv[3]);
    std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
    const std::streamsize bytes = file.tellg();
    file.seekg(0);
    std::vector<float> samples(bytes > 0 ? static_cast<size_t>(bytes) / sizeof(float) : 0);
    file.read(reinterpret_cast<char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(float)));
    size_t first = 0, last = samples.size() / channels;
    if (argc == 6) {
        first = std::min(last, static_cast<size_t>(std::atof(argv[4]) * rate));
        last = std::min(last, static_cast<size_t>(std::atof(argv[5]) * rate));
    }
    if (rate <= 0 || channels <= 0 || last <= first) {
        std::fprintf(stderr, "nothing to measure\n");
        return 1;
    }
    ebur128_state* meter =
        ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                     EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(meter, samples.data() + first * channels, last - first);
    double lufs = -HUGE_VAL, peak = 0;
    ebur128_loudness_global(meter, &lufs);
    for (int channel = 0; channel < channels; ++channel) {
        double channel_peak = 0;
        ebur128_true_peak(meter, static_cast<unsigned>(channel), &channel_peak);
        peak = std::max(peak, channel_peak);
    }
    ebur128_destroy(&meter);
    double sum = 0;
    for (size_t frame = first; frame < last; ++frame) sum += samples[frame * channels];
    if (std::isfinite(lufs)) {
        std::printf("lufs=%.2f", lufs);
    } else {
        std::printf("lufs=none");
    }
    std::printf(" true_peak_dbtp=%.2f mean=%.5f\n", peak > 0 ? 20 * std::log10(peak) : -HUGE_VAL,
                sum / static_cast<double>(last - first));
    return 0;
}
