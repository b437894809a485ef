// A recording of the test desktop's microphone through WASAPI, made with
// the device command strings as the program sends them.
#include "host.h"
#include "media/command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace windows_test {
namespace {

using namespace std::chrono_literals;

// The tone's peak, with 1.0 as full scale. Both the file that is fed and the expected level below
// derive from it.
constexpr double kToneAmplitude = 0.5;

// Takes one channel out of interleaved samples: with 2 channels, channel 1 is samples 1, 3, 5 and
// so on.
std::vector<float> Channel(const std::vector<float>& samples, int channels, int channel) {
    std::vector<float> one;
    for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += channels) {
        one.push_back(samples[i]);
    }
    return one;
}

// ASSERT ends only this helper, so after a failed command the test still sends the ones that
// follow.
void Send(const std::string& command) {
    const auto answer = media::SendCommand(command);
    ASSERT_TRUE(answer.ok()) << command << ": " << answer.error;
}

TEST(Recording, RecordsTheMicrophoneAtItsLevelInTheFormatAskedAndLetsItGo) {
    const std::string folder = HostScratch() + "/recording";
    std::filesystem::create_directories(WindowsPath(folder));
    // The relative names used for the feed and the saved recording resolve here; paplay runs on
    // the host and gets the full path.
    std::filesystem::current_path(WindowsPath(folder));
    WriteTone("feed.wav", 48000, 1, 2.0, 440, kToneAmplitude);
    EXPECT_EQ(MicrophoneStreams(), 0) << "a capture runs before anything was opened";

    Send("OPEN NEW TYPE WAVEAUDIO ALIAS speech");
    Send("SET speech SAMPLESPERSEC 22050 CHANNELS 2 BITSPERSAMPLE 16");
    // The capture stream is expected from opening and setting the format, before RECORD is sent.
    EXPECT_EQ(MicrophoneStreams(), 1);
    Send("RECORD speech");
    // RunOnHost returns once paplay has ended, so the feed starts after RECORD and is over before
    // STOP.
    const HostAnswer fed = RunOnHost("paplay --device=micfeed " + folder + "/feed.wav");
    EXPECT_EQ(fed.status, 0) << fed.output;
    Send("STOP speech");
    Send("SAVE speech \"recorded speech.wav\"");
    Send("CLOSE speech");
    EXPECT_EQ(MicrophoneStreams(), 0) << "the capture outlived the recorder";

    SF_INFO info{};
    SNDFILE* file = sf_open("recorded speech.wav", SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    for (int channel = 0; channel < info.channels; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        const std::vector<float> heard = Channel(samples, info.channels, channel);
        const Region tone = LoudRegion(heard, 0.05f);
        // A tenth of a second, 2205 frames at 22050 Hz, is cut from each end so that the tone's
        // edges do not lower the measured level. The check below ensures that more than one margin
        // remains between the cuts.
        const size_t margin = static_cast<size_t>(info.samplerate / 10);
        ASSERT_GT(tone.end, tone.begin + 3 * margin) << "the tone was not recorded";
        // The 2 s tone, give or take the start and stop of the feed.
        EXPECT_NEAR(static_cast<double>(tone.end - tone.begin) / info.samplerate, 2.0, 0.3);
        const double rms = Rms(heard, tone.begin + margin, tone.end - margin);
        // A sine's RMS is its peak divided by the square root of 2, here about 0.354, so an
        // unchanged level gives 0 dB. The 0.5 dB allowed is about 6 % in amplitude.
        const double level_db = 20 * std::log10(rms / (kToneAmplitude / std::sqrt(2.0)));
        std::printf("recorded at %.2f dB of the tone's level\n", level_db);
        EXPECT_NEAR(level_db, 0.0, 0.5);
    }
}

}  // namespace
}  // namespace windows_test
