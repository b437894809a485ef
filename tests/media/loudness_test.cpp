// Loudness measurement on real files: R128 levels of known tones, files that
// cannot be measured, cancelling, clipping at the microphone; and the target
// and gain the chimes' loudness sets for the message.
#include "internal/loudness.h"

#include "audio_rig.h"
#include "crafted_files.h"
#include "watchdog.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace media_test;

// The clipping cases are all written in this format, so the search meets their 1.0 and -1.0 marks
// after a trip through 16-bit samples. Cases that need another sample format spell it out
// themselves.
constexpr int kPcm16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Turns a level in decibels into the peak amplitude of a sine, not its RMS: -20 gives 0.1, and 0
// gives 1.0.
double Amplitude(double dbfs) {
    return std::pow(10.0, dbfs / 20.0);
}

// --- Target and gain --------------------------------------------------------

struct TargetCase {
    // An empty chime is one that could not be measured. An empty target means that no target may
    // come back at all.
    const char* name;
    std::optional<double> first_chime;
    std::optional<double> second_chime;
    std::optional<double> target;
};

class TargetLoudnessTest : public testing::TestWithParam<TargetCase> {};

// A lone measured chime sets the target by itself. Two are averaged as powers: -20 and -26 become
// 0.01 and 0.00251, whose mean 0.00626 is -22.04. The mean is then held to the bounds: -50 and -45
// average about -46.8 and come back as the quietest target.
TEST_P(TargetLoudnessTest, FollowsTheChimesWithinBounds) {
    const TargetCase& c = GetParam();
    const std::optional<double> target = media::TargetLoudness(c.first_chime, c.second_chime);
    // Stops the test when only one side has a value, so that *c.target below is never read while
    // empty.
    ASSERT_EQ(target.has_value(), c.target.has_value());
    if (target) {
        // The expected means are rounded to two decimals, hence the tolerance.
        EXPECT_NEAR(*target, *c.target, 0.01);
    }
}

// Power means worked out by hand: 10 log10((10^(a/10) + 10^(b/10)) / 2).
INSTANTIATE_TEST_SUITE_P(
    Chimes, TargetLoudnessTest,
    testing::Values(TargetCase{"BothAlike", -20.0, -20.0, -20.0},
                    TargetCase{"PowerMeanWeighsTheLouder", -20.0, -26.0, -22.04},
                    TargetCase{"NearSilentChimeHalvesThePowerOnly", -16.0, -60.0, -19.01},
                    TargetCase{"OnlyFirstMeasured", -18.0, std::nullopt, -18.0},
                    TargetCase{"OnlySecondMeasured", std::nullopt, -25.0, -25.0},
                    TargetCase{"NeitherMeasured", std::nullopt, std::nullopt, std::nullopt},
                    TargetCase{"QuietChimesRaisedToTheQuietestTarget", -50.0, -45.0,
                               media::kQuietestTargetLufs},
                    TargetCase{"LoudChimesLoweredToTheLoudestTarget", -3.0, -5.0,
                               media::kLoudestTargetLufs},
                    TargetCase{"JustInsideTheLoudestBound", -14.5, -14.5, -14.5}),
    [](const auto& info) { return std::string(info.param.name); });

// gain_db is what must be added to the message: target less message, or 0 when either of them is
// empty.
struct GainCase {
    const char* name;
    std::optional<double> message;
    std::optional<double> target;
    double gain_db;
};

class LevellingGainTest : public testing::TestWithParam<GainCase> {};

TEST_P(LevellingGainTest, BringsTheMessageToTheTarget) {
    const GainCase& c = GetParam();
    EXPECT_NEAR(media::LevellingGainDb(c.message, c.target), c.gain_db, 1e-9);
}

// The limit works in one direction only. From -70 to -14 would take 56 dB and is cut to the cap,
// while from 0 down to -30 the full -30 dB is given.
INSTANTIATE_TEST_SUITE_P(
    Levels, LevellingGainTest,
    testing::Values(GainCase{"QuietVoiceRaised", -33.0, -16.0, 17.0},
                    GainCase{"VeryQuietVoiceRaisedBy31Db", -45.0, -14.0, 31.0},
                    GainCase{"LoudVoiceLowered", -10.0, -16.0, -6.0},
                    GainCase{"LoweredWithoutLimit", 0.0, -30.0, -30.0},
                    GainCase{"RaisedNoMoreThanTheCap", -70.0, -14.0, media::kMostGainUpDb},
                    GainCase{"AtTheCapExactly", -54.0, -14.0, 40.0},
                    GainCase{"MessageNotMeasuredPlaysAsItIs", std::nullopt, -16.0, 0.0},
                    GainCase{"NoTargetPlaysAsItIs", -33.0, std::nullopt, 0.0},
                    GainCase{"NothingMeasuredPlaysAsItIs", std::nullopt, std::nullopt, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The capped row above takes its expected gain from the constant and so follows it wherever it
// moves; this check sets a floor that does not move.
TEST(LevellingGain, AllowsAtLeastThirtyDecibelsUp) {
    EXPECT_GE(media::kMostGainUpDb, 30.0);
}

// --- Measuring files --------------------------------------------------------

// A 997 Hz sine of peak amplitude A in each of two channels measures
// 20 log10(A) LUFS (EBU Tech 3341's first test cases); a mono file is counted
// twice, so the same sine alone in a mono file measures the same.
struct ToneCase {
    // dbfs serves twice: as the peak level the tone is written at and as the loudness expected
    // back, since at 997 Hz the two figures agree.
    const char* name;
    int rate;
    int channels;
    int format;
    double dbfs;
};

class MeasureToneTest : public testing::TestWithParam<ToneCase> {};

TEST_P(MeasureToneTest, MeasuresTheR128LoudnessOfASine) {
    ScratchFolder folder("measure-tone");
    const ToneCase& c = GetParam();
    // The length is counted in frames, so 3 * rate is three seconds at any rate, many times the
    // 0.4 s a gating block needs.
    ASSERT_TRUE(WriteToneFile("tone.wav", c.rate, c.channels, c.format, 3 * c.rate, 997,
                              Amplitude(c.dbfs)));
    const media::Measurement measured = media::MeasureFile("tone.wav", false, nullptr);
    ASSERT_TRUE(measured.lufs.has_value());
    EXPECT_NEAR(*measured.lufs, c.dbfs, 0.1);
    // Clipping was not asked for in this call, so the flag must stay false whatever the samples
    // hold.
    EXPECT_FALSE(measured.clipped);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, MeasureToneTest,
    testing::Values(ToneCase{"Recording16kMono", 16000, 1, kPcm16, -20.0},
                    ToneCase{"QuietRecording16kMono", 16000, 1, kPcm16, -45.0},
                    ToneCase{"Stereo48kFloat", 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, -23.0},
                    ToneCase{"Mono44k24Bit", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, -10.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Two seconds, long enough to fill gating blocks, so that the silence alone accounts for the
// missing loudness.
bool Silence(const std::string& path) {
    return WriteSoundFile(path, 16000, 1, kPcm16, std::vector<float>(2 * 16000, 0.0f));
}
// 4800 frames at 16 kHz are 0.3 s, less than one 0.4 s block. The tone is loud, so only its length
// can keep it from being measured.
bool ShorterThanAGatingBlock(const std::string& path) {
    return WriteToneFile(path, 16000, 1, kPcm16, 16000 * 3 / 10, 997, 0.5);
}
// Float samples, because a peak of -75 dB is about 0.00018, only some six steps of a 16-bit
// sample, and rounding would distort the tone.
bool UnderTheAbsoluteGate(const std::string& path) {
    return WriteToneFile(path, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2 * 48000, 997,
                         Amplitude(-75));
}
// Makes nothing and still reports success: the test asserts on the maker's result, and the absent
// file is the case itself.
bool Missing(const std::string&) {
    return true;
}
bool NotSound(const std::string& path) {
    return WriteBytes(path, "These are words, not sound.\n");
}
// Nobody opens the other end, so a plain blocking open for reading would wait for a writer without
// end. This is the case that most needs the watchdog below.
bool NamedPipe(const std::string& path) {
    return mkfifo(path.c_str(), 0600) == 0;
}

// Uses only the name and the maker of a CraftedFile; the -1 in each row marks a file that does not
// play.
class UnmeasurableTest : public testing::TestWithParam<CraftedFile> {};

TEST_P(UnmeasurableTest, HasNoLoudness) {
    ScratchFolder folder("unmeasurable");
    ASSERT_TRUE(GetParam().make("case.wav"));
    Watchdog watchdog(std::string("measuring ") + GetParam().name);
    EXPECT_FALSE(media::MeasureFile("case.wav", true, nullptr).lufs.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnmeasurableTest,
    testing::Values(CraftedFile{"DigitalSilence", Silence, -1},
                    CraftedFile{"ShorterThan400ms", ShorterThanAGatingBlock, -1},
                    CraftedFile{"QuieterThanMinus70Lufs", UnderTheAbsoluteGate, -1},
                    CraftedFile{"Missing", Missing, -1}, CraftedFile{"NotASoundFile", NotSound, -1},
                    CraftedFile{"NamedPipe", NamedPipe, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The player's own crafted cases: what it refuses has no loudness, what it
// plays (half a second of tone) is measured, and nothing hangs or crashes.
class MeasureCraftedTest : public testing::TestWithParam<CraftedFile> {};

TEST_P(MeasureCraftedTest, MeasuresPlayableFilesOnly) {
    ScratchFolder folder("measure-crafted");
    const CraftedFile& crafted = GetParam();
    ASSERT_TRUE(crafted.make("case.wav")) << crafted.name;
    Watchdog watchdog(std::string("measuring ") + crafted.name);
    const media::Measurement measured = media::MeasureFile("case.wav", true, nullptr);
    // A plays_seconds of zero or more marks a file the player accepts; a negative one marks a
    // refusal, which must leave the loudness empty.
    EXPECT_EQ(measured.lufs.has_value(), crafted.plays_seconds >= 0);
    if (measured.lufs) {
        // A wide range, since one pair of limits has to fit every playable case in the list.
        EXPECT_GT(*measured.lufs, -12.0);
        EXPECT_LT(*measured.lufs, 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Crafted, MeasureCraftedTest, testing::ValuesIn(CraftedFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeasureCancel, ACancelledMeasurementHasNoLoudness) {
    ScratchFolder folder("cancel");
    ASSERT_TRUE(WriteToneFile("loud.wav", 16000, 1, kPcm16, 5 * 16000, 997, 0.5));
    // Shows first that the file can be measured, so that the empty result below can only come from
    // the flag.
    ASSERT_TRUE(media::MeasureFile("loud.wav", false, nullptr).lufs.has_value());
    // Set before the call: a cancel that is already there when measuring starts must count too.
    const std::atomic<bool> cancel{true};
    EXPECT_FALSE(media::MeasureFile("loud.wav", false, &cancel).lufs.has_value());
}

// Over nine hours of sound (a tone, then silence): measured whole, it would
// have a loudness; cancelled soon after the start, it ends without one.
TEST(MeasureCancel, ALongMeasurementStopsWhenCancelled) {
    ScratchFolder folder("cancel-long");
    ASSERT_TRUE(SparseGigabyte("long.wav"));
    std::atomic<bool> cancel{false};
    Watchdog watchdog("cancelling the measurement of a nine-hour file");
    // Starts with a value, so an empty result at the end must have been written by the measuring
    // thread.
    std::optional<double> lufs = -1.0;
    std::thread measuring([&] { lufs = media::MeasureFile("long.wav", false, &cancel).lufs; });
    // Gives the measurement time to get under way, so that the flag is raised during the work and
    // not before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel = true;
    // The thread writes lufs and reads cancel by reference, so it must have ended before lufs is
    // read or either goes out of scope.
    measuring.join();
    EXPECT_FALSE(lufs.has_value());
}

// --- Clipping ---------------------------------------------------------------

struct ClipCase {
    const char* name;
    int channels;
    // Sample index (interleaved) and value of samples put over a quiet tone.
    std::vector<std::pair<int, float>> marks;
    bool clipped;
};

// 16 kHz sound is read an eighth of a second, 2000 frames, at a time.
constexpr int kBlockFrames = 2000;

// Each case lays its marks over a tone peaking at 0.3, so nothing but the marks can reach full
// scale.
class ClippingTest : public testing::TestWithParam<ClipCase> {};

TEST_P(ClippingTest, FindsRunsOfFullScaleSamples) {
    ScratchFolder folder("clipping");
    const ClipCase& c = GetParam();
    const int frames = 16000;
    std::vector<float> samples(static_cast<size_t>(frames) * c.channels);
    for (size_t i = 0; i < samples.size(); ++i) {
        // The whole-number division turns the interleaved index into a frame number, so both
        // channels of a frame get the same value: samples 10000 and 10001 of a stereo file are
        // both frame 5000.
        samples[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 300 * (i / c.channels) / 16000));
    }
    for (const auto& [index, value] : c.marks) samples[index] = value;
    ASSERT_TRUE(WriteSoundFile("case.wav", 16000, c.channels, kPcm16, samples));

    const media::Measurement measured = media::MeasureFile("case.wav", true, nullptr);
    EXPECT_EQ(measured.clipped, c.clipped);
    EXPECT_TRUE(measured.lufs.has_value());
    EXPECT_FALSE(media::MeasureFile("case.wav", false, nullptr).clipped) << "not asked for";
}

// Gives `length` marks, `step` samples apart. A step equal to the channel count stays in one
// channel: Run(10001, 3, 2) marks 10001, 10003 and 10005, the right channel of frames 5000 to
// 5002. In mono, a step of 3 leaves two quiet samples between marks.
std::vector<std::pair<int, float>> Run(int first, int length, int step, float value) {
    std::vector<std::pair<int, float>> marks;
    for (int i = 0; i < length; ++i) marks.emplace_back(first + i * step, value);
    return marks;
}

// Three in a row within one channel is the shortest run that counts. The run across blocks marks
// frames 1999, 2000 and 2001, so a count begun anew with each block would see one and then two,
// and miss it.
INSTANTIATE_TEST_SUITE_P(
    Runs, ClippingTest,
    testing::Values(ClipCase{"CleanTone", 1, {}, false},
                    ClipCase{"ThreeAtPositiveFullScale", 1, Run(5000, 3, 1, 1.0f), true},
                    ClipCase{"ThreeAtNegativeFullScale", 1, Run(5000, 3, 1, -1.0f), true},
                    ClipCase{"LongRun", 1, Run(5000, 40, 1, 1.0f), true},
                    ClipCase{"TwoInARowOnly", 1, Run(5000, 2, 1, 1.0f), false},
                    ClipCase{"LoudButUnderFullScale", 1, Run(5000, 50, 1, 0.99f), false},
                    ClipCase{"ScatteredFullScaleSamples", 1, Run(5000, 20, 3, 1.0f), false},
                    ClipCase{"RunAcrossTwoReadBlocks", 1, Run(kBlockFrames - 1, 3, 1, -1.0f), true},
                    ClipCase{"RunInTheRightChannel", 2, Run(2 * 5000 + 1, 3, 2, 1.0f), true},
                    // Full scale in both channels for two frames: three in a
                    // row interleaved, but only two in each channel.
                    ClipCase{"TwoFramesInBothChannels", 2, Run(2 * 5000, 3, 1, 1.0f), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A sound driven into the converter's limits: a loud sine cut off at full
// scale, against the same sine kept just under it.
TEST(Clipping, ClippedToneIsFoundAndLoudCleanToneIsNot) {
    ScratchFolder folder("clipped-tone");
    // At 1.6 the sine is beyond full scale for about 20 samples of each half wave, which the clamp
    // flattens into a run. At 0.98 it never gets there and the clamp changes nothing.
    for (const double amplitude : {1.6, 0.98}) {
        std::vector<float> samples(2 * 16000);
        for (size_t i = 0; i < samples.size(); ++i) {
            const double value = amplitude * std::sin(2 * M_PI * 220 * i / 16000.0);
            samples[i] = static_cast<float>(std::clamp(value, -1.0, 1.0));
        }
        ASSERT_TRUE(WriteSoundFile("tone.wav", 16000, 1, kPcm16, samples));
        EXPECT_EQ(media::MeasureFile("tone.wav", true, nullptr).clipped, amplitude > 1.0)
            << "amplitude " << amplitude;
    }
}

// The sample chimes set a target of their own, inside the bounds.
TEST(SampleChimes, SetATargetInsideTheBounds) {
    ScratchFolder folder("chimes");
    // Has the chime maker write its files into the scratch folder; the two measured below must
    // come from this run.
    ASSERT_EQ(RunProgram({PARLARO_MAKE_CHIMES, "."}), 0);
    const media::Measurement first = media::MeasureFile("tone_chime1.wav", false, nullptr);
    const media::Measurement second = media::MeasureFile("tone_chime2.wav", false, nullptr);
    ASSERT_TRUE(first.lufs && second.lufs);
    const std::optional<double> target = media::TargetLoudness(first.lufs, second.lufs);
    ASSERT_TRUE(target.has_value());
    std::printf("sample chimes: %.2f and %.2f LUFS, target %.2f LUFS\n", *first.lufs, *second.lufs,
                *target);
    // Strictly inside: a target that had been held to a bound would equal it, and would no longer
    // be the chimes' own.
    EXPECT_GT(*target, media::kQuietestTargetLufs);
    EXPECT_LT(*target, media::kLoudestTargetLufs);
}

}  // namespace
