// Crafted sound files, good and bad.
#include "crafted_files.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>

namespace media_test {

namespace {

// Makes sound files by two routes: headers with chosen faults are put together byte by byte in
// WaveBytes and saved by WriteBytes, while valid files in less common formats go through
// libsndfile in WriteToneFile and WriteSoundFile. The makers listed in CraftedFiles share one
// signature, a path in and success out, and the table pairs each with the seconds it should play
// or -1 for a refusal. Most of the playable cases carry the same half-second 440 Hz tone. A few
// cases are not regular files: a folder, a link to itself, a pipe and a link to a device.
void Put16(std::string* out, unsigned value) {
    out->push_back(static_cast<char>(value & 0xff));
    out->push_back(static_cast<char>((value >> 8) & 0xff));
}

// Little-endian, lowest byte first: 16000 (0x3e80) becomes 80 3e 00 00. The parameter is wider
// than the field, and bits above the 32nd are dropped.
void Put32(std::string* out, unsigned long long value) {
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<char>((value >> shift) & 0xff));
}

constexpr double kToneSeconds = 0.5;
constexpr double kToneHz = 440;

// MS ADPCM stereo at 22050 Hz comes in blocks of 1012 frames. libsndfile
// ends the half-second tone with a last block that decodes to stray loud
// samples: the file holds 12216 frames, and all of them are played.
constexpr double kMsAdpcmSeconds = 12216 / 22050.0;

// A tone written by libsndfile in `format`, `frames` long (0: kToneSeconds).
bool WriteWith(const std::string& path, int rate, int channels, int format, long long frames = 0) {
    // Half a frame is rounded up: at 11025 Hz, 0.5 s is 5512.5 frames and 5513 are written.
    if (frames == 0) frames = std::llround(kToneSeconds * rate);
    return WriteToneFile(path, rate, channels, format, frames, kToneHz, 0.5);
}

// 8000 frames of 16-bit mono, 16000 bytes, which fits the default WaveHeader.
std::string Tone16k() {
    return ToneBytes(16000, 1, kToneSeconds, kToneHz, 0.5);
}

bool Empty(const std::string& path) {
    return WriteBytes(path, "");
}
bool HeaderOnly(const std::string& path) {
    // Leaves the 44 header bytes with a data size of 0.
    return WriteBytes(path, WaveBytes({}, ""));
}
bool TruncatedData(const std::string& path) {
    // The header promises twice the tone; the file ends half-way through a sample.
    WaveHeader header;
    const std::string tone = Tone16k();
    // 32000 bytes are promised, while 16000 bytes of tone and one stray byte follow. The RIFF size
    // is left to WaveBytes and tells the true length.
    header.data_size = 2 * tone.size();
    return WriteBytes(path, WaveBytes(header, tone + "\x01"));
}
bool DataLongerThanFile(const std::string& path) {
    WaveHeader header;
    // Just below 2^31, so the size stays positive even for a reader that keeps it in a signed
    // 32-bit number.
    header.data_size = 0x7ffffff0;
    return WriteBytes(path, WaveBytes(header, Tone16k()));
}
bool RiffSizeTooSmall(const std::string& path) {
    WaveHeader header;
    // 36 is the RIFF size of a file without any data, so by this field the file ends where the
    // tone begins.
    header.riff_size = 36;
    return WriteBytes(path, WaveBytes(header, Tone16k()));
}
bool RiffSizeTooLarge(const std::string& path) {
    WaveHeader header;
    // The field is a long long, so this value is positive and is not mistaken for the -1 that asks
    // for a computed size.
    header.riff_size = 0xfffffff0;
    return WriteBytes(path, WaveBytes(header, Tone16k()));
}
bool WithRate(const std::string& path, unsigned rate) {
    WaveHeader header;
    // The bytes per second are derived from this rate, so the header agrees with itself: 10 MHz
    // gives 20000000.
    header.rate = rate;
    return WriteBytes(path, WaveBytes(header, Tone16k()));
}
bool RateZero(const std::string& path) {
    return WithRate(path, 0);
}
bool RateOne(const std::string& path) {
    return WithRate(path, 1);
}
bool RateTenMegahertz(const std::string& path) {
    return WithRate(path, 10000000);
}
bool WithChannels(const std::string& path, unsigned channels) {
    WaveHeader header;
    header.channels = channels;
    // With 1000 channels a frame takes 2000 bytes: the zeros are two silent frames and the tone
    // fills eight more, so the data ends on a whole frame.
    return WriteBytes(path, WaveBytes(header, std::string(4000, '\0') + Tone16k()));
}
bool ChannelsZero(const std::string& path) {
    return WithChannels(path, 0);
}
bool ChannelsThousand(const std::string& path) {
    return WithChannels(path, 1000);
}
// libsndfile works out the block size itself.
bool BlockAlignZero(const std::string& path) {
    WaveHeader header;
    header.block_align = 0;
    header.bytes_per_sec = 0;
    return WriteBytes(path, WaveBytes(header, Tone16k()));
}
bool TextFile(const std::string& path) {
    return WriteBytes(path, "Platform 4: the 10:15 to the coast is running late.\n");
}
bool Mp3Renamed(const std::string& path) {
    // An ID3v2.4 tag with no frames, then MPEG-1 layer III frames (128 kbit/s,
    // 44.1 kHz, 417 bytes each) whose audio data is all zeros.
    std::string bytes("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
    // Whole frames follow one another, so a reader that steps by the frame length meets a header
    // each time. With the tag the file has 10 + 8 * 417 = 3346 bytes.
    for (int frame = 0; frame < 8; ++frame) {
        bytes += std::string("\xff\xfb\x90\x64", 4);
        bytes += std::string(417 - 4, '\0');
    }
    return WriteBytes(path, bytes);
}
bool Folder(const std::string& path) {
    // Fails when the path already exists, as the link and pipe makers do; the makers that write
    // bytes replace an old file instead.
    return mkdir(path.c_str(), 0755) == 0;
}
bool SymlinkLoop(const std::string& path) {
    // The link points at itself.
    const auto slash = path.rfind('/');
    // A relative target is looked up from the link's own folder, so only the last part of the path
    // is used: /tmp/a/loop must point at "loop".
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return symlink(name.c_str(), path.c_str()) == 0;
}
bool NamedPipe(const std::string& path) {
    // Nothing opens the other end, so a plain blocking open for reading would wait for a writer.
    return mkfifo(path.c_str(), 0644) == 0;
}
bool EndlessDevice(const std::string& path) {
    // Reads from the device give zeros and never reach an end of file.
    return symlink("/dev/zero", path.c_str()) == 0;
}
bool Pcm8(const std::string& path) {
    return WriteWith(path, 11025, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
}
bool Pcm24(const std::string& path) {
    return WriteWith(path, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
}
bool Float32(const std::string& path) {
    return WriteWith(path, 44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}
bool ImaAdpcm(const std::string& path) {
    return WriteWith(path, 22050, 1, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
}
bool MsAdpcm(const std::string& path) {
    return WriteWith(path, 22050, 2, SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM);
}
bool SixChannels(const std::string& path) {
    return WriteWith(path, 48000, 6, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}
bool EightChannels(const std::string& path) {
    return WriteWith(path, 48000, 8, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}
// A well-formed file like the eight-channel one; the table marks this one as refused and that one
// as playable, which puts the limit between them.
bool NineChannels(const std::string& path) {
    return WriteWith(path, 48000, 9, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

}  // namespace

// A negative field is computed from the ones before it: the defaults give a block of 1 * 16 / 8 =
// 2 bytes and 32000 bytes per second. A block size set by hand therefore also changes the byte
// rate, unless that is set too. No pad byte is added after data of odd length.
std::string WaveBytes(const WaveHeader& header, const std::string& data) {
    const long long block_align =
        header.block_align >= 0 ? header.block_align : header.channels * header.bits / 8;
    const long long bytes_per_sec =
        header.bytes_per_sec >= 0 ? header.bytes_per_sec : header.rate * block_align;
    const long long data_size =
        header.data_size >= 0 ? header.data_size : static_cast<long long>(data.size());
    std::string out = "RIFF";
    // 36 counts "WAVE" (4), the fmt chunk (8 + 16) and the data chunk's header (8). The computed
    // value uses the real data, even when data_size claims otherwise.
    Put32(&out, header.riff_size >= 0 ? header.riff_size : 36 + data.size());
    out += "WAVEfmt ";
    Put32(&out, 16);
    Put16(&out, header.format_tag);
    Put16(&out, header.channels);
    Put32(&out, header.rate);
    Put32(&out, bytes_per_sec);
    Put16(&out, static_cast<unsigned>(block_align));
    Put16(&out, header.bits);
    out += "data";
    Put32(&out, data_size);
    return out + data;
}

bool WriteToneFile(const std::string& path, int rate, int channels, int format, long long frames,
                   double frequency, double amplitude) {
    // The samples are interleaved, so frame i of channel c sits at i * channels + c.
    std::vector<float> samples(static_cast<size_t>(frames) * channels);
    for (long long i = 0; i < frames; ++i) {
        const auto value =
            static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / rate));
        for (int c = 0; c < channels; ++c) samples[i * channels + c] = value;
    }
    return WriteSoundFile(path, rate, channels, format, samples);
}

bool WriteSoundFile(const std::string& path, int rate, int channels, int format,
                    const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
    if (sound == nullptr) return false;
    // An incomplete last frame is dropped: 7 samples in 2 channels make 3 frames. The channel
    // count must not be 0.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    const bool written = sf_writef_float(sound, samples.data(), frames) == frames;
    // Closing comes first in the condition, so the handle is released even after a short write. It
    // also brings the header up to date, so its result counts.
    return sf_close(sound) == 0 && written;
}

std::string ToneBytes(int rate, int channels, double seconds, double frequency, double amplitude) {
    std::string out;
    const long long frames = std::llround(seconds * rate);
    for (long long i = 0; i < frames; ++i) {
        const double value = amplitude * std::sin(2 * M_PI * frequency * i / rate);
        // The amplitude must stay within 1 to fit 16 bits; 0.5 peaks near 16384. The later cast to
        // unsigned keeps the bit pattern, so -1 is stored as ff ff.
        const auto sample = static_cast<int16_t>(std::lround(value * 32767));
        for (int c = 0; c < channels; ++c) Put16(&out, static_cast<uint16_t>(sample));
    }
    return out;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may fail only when flushed, so the stream is tested after that. A failed open
    // also ends here as false.
    return static_cast<bool>(out.flush());
}

bool SparseGigabyte(const std::string& path) {
    // A true header for 1 GiB of 16-bit mono at 16 kHz; the tone, then a hole
    // in the file that takes no room on disk.
    const long long data_size = 1LL << 30;
    WaveHeader header;
    header.data_size = data_size;
    header.riff_size = 36 + data_size;
    const std::string start = WaveBytes(header, Tone16k());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // The file starts with 44 header bytes and 16000 bytes of tone, and ftruncate stretches it to
    // 44 + 2^30 = 1073741868 bytes. The added range reads as zeros, which is silence in 16-bit
    // PCM.
    const bool ok =
        write(fd, start.data(), start.size()) == static_cast<ssize_t>(start.size()) &&
        ftruncate(fd, static_cast<off_t>(start.size() - Tone16k().size() + data_size)) == 0;
    // The descriptor is closed before ok is looked at, so a failed write does not leak it.
    return close(fd) == 0 && ok;
}

const std::vector<CraftedFile>& CraftedFiles() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<CraftedFile> files = {
        {"Empty", Empty, -1},
        {"HeaderOnly", HeaderOnly, -1},
        {"TruncatedData", TruncatedData, kToneSeconds},
        {"DataLongerThanFile", DataLongerThanFile, kToneSeconds},
        {"RiffSizeTooSmall", RiffSizeTooSmall, kToneSeconds},
        {"RiffSizeTooLarge", RiffSizeTooLarge, kToneSeconds},
        {"RateZero", RateZero, -1},
        {"RateOne", RateOne, -1},
        {"RateTenMegahertz", RateTenMegahertz, -1},
        {"ChannelsZero", ChannelsZero, -1},
        {"ChannelsThousand", ChannelsThousand, -1},
        {"BlockAlignZero", BlockAlignZero, kToneSeconds},
        {"TextFile", TextFile, -1},
        {"Mp3Renamed", Mp3Renamed, -1},
        {"Folder", Folder, -1},
        {"SymlinkLoop", SymlinkLoop, -1},
        {"NamedPipe", NamedPipe, -1},
        {"EndlessDevice", EndlessDevice, -1},
        {"Pcm8Bit", Pcm8, kToneSeconds},
        {"Pcm24Bit", Pcm24, kToneSeconds},
        {"Float32", Float32, kToneSeconds},
        {"ImaAdpcm", ImaAdpcm, kToneSeconds},
        {"MsAdpcm", MsAdpcm, kMsAdpcmSeconds},
        {"SixChannels", SixChannels, kToneSeconds},
        {"EightChannels", EightChannels, kToneSeconds},
        {"NineChannels", NineChannels, -1},
    };
    return files;
}

}  // namespace media_test
