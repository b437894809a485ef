// Reads a sound file block by block and converts it to the playback
// device's format.
#include "internal/sound_file.h"

#include "internal/file_name.h"
#include "internal/posix_calls.h"

#include <SDL.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace media {

namespace {

constexpr float kSampleLimit = 8.0f;

// Every failure here is the file's: one that cannot be played.
parlaro::FailedResult Unplayable(std::string why) {
    return parlaro::Result::Failed(parlaro::Failure::BadFile, std::move(why));
}

}  // namespace

parlaro::ResultWith<int> OpenSoundFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return Unplayable("The sound file " + QuotedFileName(path) +
                          " cannot be opened: " + std::strerror(errno) + ".");
    }
    struct stat status;
    std::string failure;
    if (fstat(fd, &status) != 0) {
        failure = "The sound file " + QuotedFileName(path) +
                  " cannot be read: " + std::strerror(errno) + ".";
    } else if (S_ISDIR(status.st_mode)) {
        failure = QuotedFileName(path) + " is a folder, not a sound file.";
    } else if (!S_ISREG(status.st_mode)) {
        failure = QuotedFileName(path) + " is not an ordinary file and cannot be played.";
    } else if (status.st_size == 0) {
        failure = "The sound file " + QuotedFileName(path) + " is empty.";
    } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        failure = "The sound file " + QuotedFileName(path) +
                  " cannot be read: " + std::strerror(errno) + ".";
    }
    if (!failure.empty()) {
        close(fd);
        return Unplayable(failure);
    }
    return fd;
}

parlaro::ResultWith<OpenedSound> OpenSound(const std::string& path, SF_INFO* info,
                                           int* descriptor) {
    const parlaro::ResultWith<int> opened = OpenSoundFile(path);
    if (!opened.ok()) return parlaro::ResultWith<OpenedSound>(opened);
    if (descriptor != nullptr) *descriptor = opened.value;
    *info = SF_INFO{};
    OpenedSound sound(sf_open_fd(opened.value, SFM_READ, info, SF_FALSE),
                      CloseSoundFile{opened.value});
    if (!sound) {
        const parlaro::FailedResult failed =
            Unplayable("The sound file " + QuotedFileName(path) +
                       " cannot be read: " + sf_strerror(nullptr) + ".");
        close(opened.value);
        return failed;
    }
    return sound;
}

void CloseSoundFile::operator()(SNDFILE* sound) const {
    // Opened for reading only: a close has nothing left to lose.
    static_cast<void>(sf_close(sound));
    if (descriptor >= 0) close(descriptor);
}

namespace {

// Checks what the header says before anything is read.
parlaro::Result CheckHeader(const std::string& path, const SF_INFO& info) {
    if (info.samplerate < kMinSoundRate || info.samplerate > kMaxSoundRate) {
        return Unplayable("The sound file " + QuotedFileName(path) + " says it has " +
                          std::to_string(info.samplerate) +
                          " samples per second, which cannot be right: it is damaged.");
    }
    if (info.channels < 1) {
        return Unplayable("The sound file " + QuotedFileName(path) +
                          " says it has no channels: it is damaged.");
    }
    if (info.channels > kMaxSoundChannels) {
        return Unplayable("The sound file " + QuotedFileName(path) + " has " +
                          std::to_string(info.channels) + " channels; at most " +
                          std::to_string(kMaxSoundChannels) + " can be played.");
    }
    return parlaro::Result{};
}

// Float files can hold NaN, infinity or absurd values: played, or resampled
// (which spreads them and can overflow), they would be noise or worse. NaN
// becomes silence, the rest is held within kSampleLimit (well beyond full
// scale, so overs in a float file reach the output as they are).
void Tame(std::vector<float>* samples) {
    for (float& sample : *samples) {
        sample = std::isnan(sample) ? 0.0f : std::clamp(sample, -kSampleLimit, kSampleLimit);
    }
}

}  // namespace

struct SoundReader::State {
    std::string path;
    OpenedSound sound;
    int from_rate = 0;
    int from_channels = 0;
    int to_rate = 0;
    int channels = 0;
    // SDL converts between channel layouts at one rate exactly, frame for
    // frame, and keeps nothing from one block to the next.
    bool convert_channels = false;
    SDL_AudioCVT cvt{};
    soxr_t resampler = nullptr;
    long long frames_in = 0;   // read from the file so far
    long long frames_out = 0;  // handed out so far
    bool input_ended = false;
    bool ended = false;
    int descriptor = -1;  // the file's, open as long as the sound is
    struct stat opened_as {};
    std::vector<float> input;    // one block as read, then converted
    std::vector<float> pending;  // converted, not yet handed out
    std::vector<float> scratch;

    ~State() {
        if (resampler != nullptr) soxr_delete(resampler);
    }

    // Frames read per block: 16384 samples at most, and never more than a
    // quarter of a second, so that a block of a low-rate file does not
    // become seconds of sound once resampled.
    sf_count_t BlockFrames() const {
        return std::max(1, std::min(16384 / from_channels, from_rate / 4));
    }

    parlaro::Result ConvertChannels() {
        if (!convert_channels || input.empty()) return parlaro::Result{};
        const size_t frames = input.size() / from_channels;
        scratch.assign(input.size() * cvt.len_mult + 16, 0.0f);
        std::copy(input.begin(), input.end(), scratch.begin());
        cvt.buf = reinterpret_cast<Uint8*>(scratch.data());
        cvt.len = static_cast<int>(input.size() * sizeof(float));
        if (SDL_ConvertAudio(&cvt) != 0) {
            return Unplayable(std::string("The sound could not be converted: ") + SDL_GetError() +
                              ".");
        }
        scratch.resize(frames * channels);
        input.swap(scratch);
        return parlaro::Result{};
    }

    // The length the whole sound has at the output rate, once the input
    // has ended: soxr's last block can run a frame or two over it.
    long long FinalFrames() const {
        return std::llround(static_cast<double>(frames_in) * to_rate / from_rate);
    }

    // Resamples `input` (empty: the end of the sound, flushing what soxr
    // holds) onto the end of `pending`.
    parlaro::Result Resample() {
        if (resampler == nullptr) {
            pending.insert(pending.end(), input.begin(), input.end());
            return parlaro::Result{};
        }
        const size_t in_frames = input.size() / channels;
        const double ratio = static_cast<double>(to_rate) / from_rate;
        const size_t room = static_cast<size_t>(in_frames * ratio) + 256;
        size_t offset = 0;
        for (;;) {
            scratch.resize(room * channels);
            size_t in_done = 0, out_done = 0;
            const float* in = input.empty() ? nullptr : input.data() + offset * channels;
            const soxr_error_t error = soxr_process(resampler, in, in_frames - offset, &in_done,
                                                    scratch.data(), room, &out_done);
            if (error != nullptr) {
                return Unplayable(std::string("The sound could not be resampled: ") + error + ".");
            }
            pending.insert(pending.end(), scratch.begin(), scratch.begin() + out_done * channels);
            offset += in_done;
            // Input is fed until soxr has taken all of it; a flush is
            // repeated until it gives nothing more.
            if (input.empty() ? out_done == 0 : offset >= in_frames) return parlaro::Result{};
        }
    }

    // Opens `file`, checks its header, sets the conversion up and converts
    // the first block.
    parlaro::Result Open(const std::string& file, int rate, int output_channels) {
        path = file;
        SF_INFO info{};
        parlaro::ResultWith<OpenedSound> opened = OpenSound(file, &info, &descriptor);
        if (!opened.ok()) return opened;
        sound = std::move(opened.value);
        fstat(descriptor, &opened_as);
        parlaro::Result checked = CheckHeader(file, info);
        if (!checked.ok()) return checked;
        from_rate = info.samplerate;
        from_channels = info.channels;
        to_rate = rate;
        channels = output_channels;
        if (info.channels != output_channels) {
            convert_channels = true;
            if (SDL_BuildAudioCVT(&cvt, AUDIO_F32SYS, static_cast<Uint8>(info.channels),
                                  info.samplerate, AUDIO_F32SYS,
                                  static_cast<Uint8>(output_channels), info.samplerate) < 0) {
                return Unplayable(std::string("Sound with ") + std::to_string(info.channels) +
                                  " channels cannot be played: " + SDL_GetError() + ".");
            }
        }
        if (info.samplerate != rate) {
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            soxr_error_t error = nullptr;
            resampler =
                soxr_create(info.samplerate, rate, output_channels, &error, &io, &quality, nullptr);
            if (resampler == nullptr || error != nullptr) {
                return Unplayable(std::string("The sound could not be resampled: ") +
                                  (error != nullptr ? error : "no resampler") + ".");
            }
        }
        const parlaro::Result filled = Fill();
        if (!filled.ok()) return filled;
        if (pending.empty()) {
            return Unplayable(frames_in == 0
                                  ? "The sound file " + QuotedFileName(file) + " holds no sound."
                                  : "The sound file " + QuotedFileName(file) +
                                        " is too short to be heard.");
        }
        return parlaro::Result{};
    }

    // Whether the file under the descriptor has been written since it was
    // opened. A file replaced by a rename has not: the old one is still read
    // whole (its change time moves as it loses its name, so only the
    // size and the time of the last write count).
    bool ChangedSinceOpened() const {
        struct stat now;
        if (fstat(descriptor, &now) != 0) return true;
        return now.st_size != opened_as.st_size || now.st_mtim.tv_sec != opened_as.st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != opened_as.st_mtim.tv_nsec;
    }

    // Reads and converts blocks until some output is pending or the sound
    // has ended.
    parlaro::Result Fill() {
        while (pending.empty() && !ended) {
            if (!input_ended) {
                input.resize(static_cast<size_t>(BlockFrames()) * from_channels);
                const sf_count_t got = sf_readf_float(sound.get(), input.data(), BlockFrames());
                input.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)) * from_channels);
                frames_in += std::max<sf_count_t>(got, 0);
                input_ended = got <= 0;
                // Written over or cut short in place (a copy over it, a
                // truncation): what was read may be half of each.
                if (ChangedSinceOpened()) {
                    return Unplayable("The sound file " + QuotedFileName(path) +
                                      " was changed while it was played.");
                }
                Tame(&input);
                parlaro::Result converted = ConvertChannels();
                if (converted.ok()) converted = Resample();
                if (!converted.ok()) return converted;
            } else {
                input.clear();
                const parlaro::Result flushed = Resample();
                if (!flushed.ok()) return flushed;
                ended = true;
            }
            if (input_ended) {
                // Exact length: whatever soxr gives beyond the rounded
                // length is cut, whatever it gives short is made up with
                // silence at the very end.
                const long long wanted = FinalFrames() - frames_out;
                const long long have = static_cast<long long>(pending.size()) / channels;
                if (have > wanted)
                    pending.resize(static_cast<size_t>(std::max(0LL, wanted)) * channels);
                if (ended && have < wanted)
                    pending.resize(static_cast<size_t>(wanted) * channels, 0.0f);
            }
        }
        return parlaro::Result{};
    }
};

SoundReader::SoundReader() = default;
SoundReader::~SoundReader() = default;
SoundReader::SoundReader(SoundReader&&) noexcept = default;
SoundReader& SoundReader::operator=(SoundReader&&) noexcept = default;

parlaro::Result SoundReader::Open(const std::string& path, int rate, int channels) {
    state_.reset();
    auto state = std::make_unique<State>();
    const parlaro::Result opened = state->Open(path, rate, channels);
    if (!opened.ok()) return opened;
    state_ = std::move(state);
    return parlaro::Result{};
}

parlaro::Result SoundReader::Read(std::vector<float>* samples) {
    samples->clear();
    if (state_ == nullptr) return parlaro::Result{};
    const parlaro::Result filled = state_->Fill();
    if (!filled.ok()) {
        // Nothing more comes from a file that broke half-way.
        state_->ended = true;
        state_->pending.clear();
        return filled;
    }
    samples->swap(state_->pending);
    state_->pending.clear();
    state_->frames_out += static_cast<long long>(samples->size()) / state_->channels;
    return parlaro::Result{};
}

}  // namespace media
