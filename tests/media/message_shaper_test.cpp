// The message's shaping on generated sound and real speech: exact length
// whatever the blocks, true peak under -1 dBTP for hot input, speech brought
// to the target loudness, DC and rumble removed, no click at either end.
// True peak and loudness are measured with libebur128, as a meter would.
#include "internal/loudness.h"
#include "internal/message_shaper.h"
#include "internal/sound_file.h"

#include "audio_rig.h"
#include "crafted_files.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace media_test;

constexpr int kRate = 48000;
constexpr int kChannels = 2;

std::vector<float> Shape(const std::vector<float>& in, int rate, int channels, double gain_db,
                         size_t block_frames = 4096) {
    media::MessageShaper shaper(rate, channels, gain_db);
    std::vector<float> out, block;
    const size_t block_samples = std::max<size_t>(1, block_frames) * channels;
    for (size_t at = 0; at < in.size(); at += block_samples) {
        block.assign(in.begin() + at, in.begin() + std::min(in.size(), at + block_samples));
        shaper.Push(block, &out);
    }
    shaper.Finish(&out);
    return out;
}

// The largest true peak over all channels, in dBTP.
double TruePeakDbtp(const std::vector<float>& samples, int rate, int channels) {
    ebur128_state* meter = ebur128_init(channels, rate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(meter, samples.data(), samples.size() / channels);
    double peak = 0;
    for (int c = 0; c < channels; ++c) {
        double channel_peak = 0;
        ebur128_true_peak(meter, c, &channel_peak);
        peak = std::max(peak, channel_peak);
    }
    ebur128_destroy(&meter);
    return 20 * std::log10(peak);
}

double LoudnessLufs(const std::vector<float>& samples, int rate, int channels) {
    ebur128_state* meter = ebur128_init(channels, rate, EBUR128_MODE_I);
    ebur128_add_frames_float(meter, samples.data(), samples.size() / channels);
    double lufs = 0;
    ebur128_loudness_global(meter, &lufs);
    ebur128_destroy(&meter);
    return lufs;
}

// A sine in every channel, each channel's phase `channel_phase` further on.
std::vector<float> Sine(int rate, int channels, double seconds, double frequency, double amplitude,
                        double phase = 0, double channel_phase = 0.4) {
    const size_t frames = static_cast<size_t>(std::lround(seconds * rate));
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            samples[i * channels + c] = static_cast<float>(
                amplitude * std::sin(2 * M_PI * frequency * i / rate + phase + channel_phase * c));
        }
    }
    return samples;
}

// Speech as the microphone leaves it: 16-bit mono at 16 kHz, at `lufs`
// (measured as the program measures it), in "voice.wav".
void WriteVoice(double lufs) {
    ASSERT_EQ(RunProgram({"espeak-ng", "-w", "spoken.wav",
                          "Attention please. Would the owner of the blue car parked at the main "
                          "entrance please return to the car. Thank you."}),
              0);
    Wave voice = Resampled("spoken.wav", 16000, "recording.wav");
    const std::optional<double> measured = media::MeasureFile("recording.wav", false, nullptr).lufs;
    ASSERT_TRUE(measured.has_value());
    const auto scale = static_cast<float>(std::pow(10.0, (lufs - *measured) / 20.0));
    for (float& sample : voice.samples) sample *= scale;
    ASSERT_TRUE(
        WriteSoundFile("voice.wav", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, voice.samples));
}

// A file as the player hands it over: converted to the output's format.
std::vector<float> AsPlayed(const std::string& path) {
    media::SoundReader reader;
    const parlaro::Result opened = reader.Open(path, kRate, kChannels);
    EXPECT_TRUE(opened.ok()) << opened.error;
    std::vector<float> all, block;
    while (opened.ok() && reader.Read(&block).ok() && !block.empty()) {
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}

std::vector<float> PlayedSpeech(double lufs) {
    WriteVoice(lufs);
    return AsPlayed("voice.wav");
}

// --- Length -----------------------------------------------------------------

struct LengthCase {
    const char* name;
    int rate;
    int channels;
    size_t frames;
};

class ShaperLengthTest : public testing::TestWithParam<LengthCase> {};

// Noise with loud bursts, so the limiter's gain moves while blocks change.
std::vector<float> Bursts(int channels, size_t frames) {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < samples.size(); ++i) {
        const bool burst = (i / channels / 700) % 3 == 0;
        samples[i] = noise(random) * (burst ? 6.0f : 1.0f);
    }
    return samples;
}

TEST_P(ShaperLengthTest, GivesEveryFrameOnceWhateverTheBlocks) {
    const LengthCase& c = GetParam();
    const std::vector<float> in = Bursts(c.channels, c.frames);
    const std::vector<float> whole = Shape(in, c.rate, c.channels, 3.0, c.frames + 1);
    ASSERT_EQ(whole.size(), in.size());
    for (const size_t block : {1, 7, 64, 255, 256, 257, 1000, 4800}) {
        SCOPED_TRACE("blocks of " + std::to_string(block) + " frames");
        const std::vector<float> out = Shape(in, c.rate, c.channels, 3.0, block);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_EQ(out, whole) << "the sound depends on how it was cut into blocks";
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, ShaperLengthTest,
                         testing::Values(LengthCase{"Stereo48k", 48000, 2, 12000},
                                         LengthCase{"Mono16k", 16000, 1, 20011},
                                         LengthCase{"SixChannels96k", 96000, 6, 9000},
                                         LengthCase{"ShorterThanTheLookAhead", 48000, 2, 100},
                                         LengthCase{"OneFrame", 48000, 2, 1},
                                         LengthCase{"Nothing", 48000, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- True peak ----------------------------------------------------------------

struct HotCase {
    const char* name;
    int rate;
    double gain_db;
    std::vector<float> (*make)(int rate);
};

// At 8 kHz and 48 kHz a cycle has six samples: in phase 0 they miss the
// crests by 1.25 dB for ever, which only a detector that looks between
// samples sees. Just off 8 kHz the samples drift over the crests.
std::vector<float> FullScale7900Hz(int rate) {
    return Sine(rate, kChannels, 3, 7900, 1.0, 0.3);
}
std::vector<float> FullScale8000Hz(int rate) {
    return Sine(rate, kChannels, 3, 8000, 1.0, 0, 0);
}
std::vector<float> FullScale8100Hz(int rate) {
    return Sine(rate, kChannels, 3, 8100, 1.0);
}
std::vector<float> FullScale15kHz(int rate) {
    return Sine(rate, kChannels, 3, 15000, 1.0, 0.7);
}
std::vector<float> LoudNoise(int) {
    return Bursts(kChannels, 3 * kRate);
}
std::vector<float> Speech(int) {
    return PlayedSpeech(-16);
}

class TruePeakTest : public testing::TestWithParam<HotCase> {};

TEST_P(TruePeakTest, StaysUnderMinusOneDbtp) {
    ScratchFolder folder("true-peak");
    const HotCase& c = GetParam();
    const std::vector<float> in = c.make(c.rate);
    ASSERT_FALSE(in.empty());
    const std::vector<float> out = Shape(in, c.rate, kChannels, c.gain_db);
    const double in_peak = TruePeakDbtp(in, c.rate, kChannels) + c.gain_db;
    const double out_peak = TruePeakDbtp(out, c.rate, kChannels);
    std::printf("%s: %+.2f dBTP in (with the gain), %+.3f dBTP out\n", c.name, in_peak, out_peak);
    EXPECT_LE(out_peak, media::kMessageCeilingDbtp);
    // Held at the ceiling, not far under it.
    EXPECT_GE(out_peak, media::kMessageCeilingDbtp - 0.5);
}

INSTANTIATE_TEST_SUITE_P(HotInput, TruePeakTest,
                         testing::Values(HotCase{"FullScaleSine7900Hz", 48000, 0, FullScale7900Hz},
                                         HotCase{"FullScaleSine8000Hz", 48000, 0, FullScale8000Hz},
                                         HotCase{"FullScaleSine8100Hz", 48000, 0, FullScale8100Hz},
                                         HotCase{"FullScaleSine15kHzAt44k", 44100, 0,
                                                 FullScale15kHz},
                                         HotCase{"NoiseBurstsRaised12Db", 48000, 12, LoudNoise},
                                         HotCase{"SpeechRaised30Db", 48000, 30, Speech}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Loudness -----------------------------------------------------------------

struct LevelCase {
    const char* name;
    double voice_lufs;
    bool loudest_target;  // the loudest bound, else the sample chimes' level
};

class LevellingTest : public testing::TestWithParam<LevelCase> {};

// The whole way: the chimes and the recording measured from their files,
// the gain worked out from them, the recording converted as the player
// converts it and shaped; what comes out is measured as a listener's meter
// would.
TEST_P(LevellingTest, SpeechLandsWithinOneAndAHalfLuOfTheTarget) {
    ScratchFolder folder("levelling");
    const LevelCase& c = GetParam();
    std::optional<double> target = media::kLoudestTargetLufs;
    if (!c.loudest_target) {
        ASSERT_EQ(RunProgram({PARLARO_MAKE_CHIMES, "."}), 0);
        target = media::TargetLoudness(media::MeasureFile("tone_chime1.wav", false, nullptr).lufs,
                                       media::MeasureFile("tone_chime2.wav", false, nullptr).lufs);
        ASSERT_TRUE(target.has_value());
    }
    WriteVoice(c.voice_lufs);
    const media::Measurement voice = media::MeasureFile("voice.wav", false, nullptr);
    ASSERT_TRUE(voice.lufs.has_value());
    EXPECT_NEAR(*voice.lufs, c.voice_lufs, 0.1);
    const double gain_db = media::LevellingGainDb(voice.lufs, target);

    const std::vector<float> out = Shape(AsPlayed("voice.wav"), kRate, kChannels, gain_db);
    const double heard = LoudnessLufs(out, kRate, kChannels);
    std::printf("voice %.1f LUFS, gain %+.1f dB: %.2f LUFS for a target of %.2f (%+.2f LU)\n",
                *voice.lufs, gain_db, heard, *target, heard - *target);
    EXPECT_NEAR(heard, *target, 1.5);
    EXPECT_LE(TruePeakDbtp(out, kRate, kChannels), media::kMessageCeilingDbtp);
}

INSTANTIATE_TEST_SUITE_P(Voices, LevellingTest,
                         testing::Values(LevelCase{"QuietVoiceToSampleChimes", -45, false},
                                         LevelCase{"MiddleVoiceToSampleChimes", -33, false},
                                         LevelCase{"LoudVoiceToSampleChimes", -21, false},
                                         LevelCase{"QuietVoiceToLoudestTarget", -45, true},
                                         LevelCase{"MiddleVoiceToLoudestTarget", -33, true},
                                         LevelCase{"LoudVoiceToLoudestTarget", -21, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- High-pass ----------------------------------------------------------------

TEST(HighPass, RemovesADcOffsetAndKeepsTheSpeech) {
    ScratchFolder folder("dc");
    const std::vector<float> speech = PlayedSpeech(-20);
    std::vector<float> offset = speech;
    for (float& sample : offset) sample += 0.1f;
    const std::vector<float> out = Shape(offset, kRate, kChannels, 0.0);
    ASSERT_EQ(out.size(), speech.size());
    for (int c = 0; c < kChannels; ++c) {
        double sum = 0;
        for (size_t i = c; i < out.size(); i += kChannels) sum += out[i];
        EXPECT_NEAR(sum / (out.size() / kChannels), 0.0, 0.002) << "channel " << c;
    }
    EXPECT_NEAR(LoudnessLufs(out, kRate, kChannels), LoudnessLufs(speech, kRate, kChannels), 0.5);
}

struct ToneCase {
    const char* name;
    double frequency;
    double gain_db;
    double expected_db;
    double tolerance_db;
};

class HighPassTest : public testing::TestWithParam<ToneCase> {};

double RmsDb(const std::vector<float>& samples, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return 10 * std::log10(sum / (to - from));
}

// A second-order Butterworth high-pass at 70 Hz: |H|^2 = r^4 / (1 + r^4),
// r = f / 70 Hz. Quiet tones, so the limiter stays out of it.
TEST_P(HighPassTest, PassesSpeechAndCutsRumble) {
    const ToneCase& c = GetParam();
    const std::vector<float> in = Sine(kRate, kChannels, 4, c.frequency, 0.2);
    const std::vector<float> out = Shape(in, kRate, kChannels, c.gain_db);
    // The last two seconds but one: past the filter's settling and the fade.
    const size_t from = in.size() / 2, to = in.size() * 3 / 4;
    EXPECT_NEAR(RmsDb(out, from, to) - RmsDb(in, from, to), c.expected_db, c.tolerance_db);
}

INSTANTIATE_TEST_SUITE_P(Tones, HighPassTest,
                         testing::Values(ToneCase{"Rumble20Hz", 20, 0, -21.79, 0.3},
                                         ToneCase{"Rumble40Hz", 40, 0, -10.16, 0.2},
                                         ToneCase{"Corner70Hz", 70, 0, -3.0, 0.1},
                                         ToneCase{"LowVoice100Hz", 100, 0, -0.93, 0.1},
                                         ToneCase{"Voice1kHz", 1000, 0, 0.0, 0.02},
                                         ToneCase{"Voice1kHzRaised6Db", 1000, 6, 6.0, 0.02},
                                         ToneCase{"Voice3kHzLowered20Db", 3000, -20, -20.0, 0.02}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Fades --------------------------------------------------------------------

struct EdgeCase {
    const char* name;
    std::vector<float> (*make)();
    // The largest step from one sample to the next allowed near the ends;
    // without fades the first or last step would be far larger.
    double largest_step;
};

// A sine cut at its crests at both ends: the steps within it are at most
// 2 pi 1000 / 48000 * 0.8 = 0.105; the cut itself would be a step of 0.8.
std::vector<float> SineCutAtItsCrests() {
    return Sine(kRate, kChannels, 1, 1000, 0.8, M_PI / 2);
}
// A DC offset of 0.5 alone: the high-pass would answer its start with a
// step of 0.5.
std::vector<float> OffsetStep() {
    return std::vector<float>(kRate * kChannels, 0.5f);
}

class FadeTest : public testing::TestWithParam<EdgeCase> {};

TEST_P(FadeTest, EndsStartAndStopWithoutAClick) {
    const EdgeCase& c = GetParam();
    const std::vector<float> in = c.make();
    const std::vector<float> out = Shape(in, kRate, kChannels, 0.0);
    ASSERT_EQ(out.size(), in.size());
    const size_t edge = kRate / 100 * kChannels;  // 10 ms
    for (int ch = 0; ch < kChannels; ++ch) {
        EXPECT_NEAR(out[ch], 0.0, 1e-4) << "first sample";
        EXPECT_NEAR(out[out.size() - kChannels + ch], 0.0, 1e-4) << "last sample";
    }
    double first_step = 0, last_step = 0;
    for (size_t i = kChannels; i < edge; ++i) {
        first_step = std::max(first_step, double(std::fabs(out[i] - out[i - kChannels])));
        const size_t j = out.size() - i;
        last_step = std::max(last_step, double(std::fabs(out[j] - out[j - kChannels])));
    }
    EXPECT_LE(first_step, c.largest_step);
    EXPECT_LE(last_step, c.largest_step);
}

INSTANTIATE_TEST_SUITE_P(Edges, FadeTest,
                         testing::Values(EdgeCase{"SineCutAtItsCrests", SineCutAtItsCrests, 0.11},
                                         EdgeCase{"OffsetStep", OffsetStep, 0.02}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fades take a few milliseconds, not the first syllable.
TEST(Fades, AreOverWithinTenMilliseconds) {
    const std::vector<float> in = Sine(kRate, 1, 1, 1000, 0.5);
    const std::vector<float> out = Shape(in, kRate, 1, 0.0);
    const size_t ms = kRate / 1000;  // one cycle
    for (const size_t at : {size_t{6} * ms, in.size() - 7 * ms}) {
        float crest = 0;
        for (size_t i = at; i < at + ms; ++i) crest = std::max(crest, std::fabs(out[i]));
        EXPECT_NEAR(crest, 0.5, 0.005) << "at sample " << at;
    }
}

}  // namespace
