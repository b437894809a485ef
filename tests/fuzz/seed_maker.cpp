// Writes the fuzzer's seeds into a folder: small valid files of many
// formats libsndfile reads, and the crafted broken files of the bad-input
// tests (those that are plain files).
#include "crafted_files.h"

#include <sndfile.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Exits with 2 when the folder's name is not given, 1 when no seed was counted and 0 otherwise.
// One seed that fails doesn't fail the run; it shows in the printed count.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    struct Format {
        const char* name;
        // format is libsndfile's own code: the container and the encoding of the samples, joined
        // by a bitwise or.
        int rate, channels, format;
    };
    const Format formats[] = {
        {"pcm16", 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"u8", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"pcm24", 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"pcm32", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"float", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"double", 11025, 1, SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        {"ulaw", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_ULAW},
        {"alaw", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_ALAW},
        {"ima-adpcm", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM},
        {"ms-adpcm", 22050, 2, SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM},
        {"gsm", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_GSM610},
        {"six-channels", 48000, 6, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"wavex", 48000, 2, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
        {"rf64", 16000, 1, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"aiff", 16000, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"au", 8000, 1, SF_FORMAT_AU | SF_FORMAT_ULAW},
        {"flac", 16000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"ogg", 16000, 1, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"caf", 16000, 1, SF_FORMAT_CAF | SF_FORMAT_PCM_16},
    };
    int written = 0;
    for (const Format& format : formats) {
        // Every seed is named .wav whatever its container, so "flac" becomes flac.wav. That does
        // no harm, as the fuzzer passes on the bytes and not the name.
        written += media_test::WriteToneFile(folder + "/" + format.name + ".wav", format.rate,
                                             format.channels, format.format, 600, 440, 0.5);
    }
    for (const auto& crafted : media_test::CraftedFiles()) {
        // A std::string, so that the comparisons below go by the text and not by the pointer.
        const std::string name = crafted.name;
        // Not folders, links or pipes: only files that fit a seed.
        if (name == "Folder" || name == "SymlinkLoop" || name == "NamedPipe" ||
            name == "EndlessDevice") {
            continue;
        }
        // The prefix keeps a crafted file from overwriting a tone of the same name.
        const std::string path = folder + "/crafted-" + name + ".wav";
        struct stat status;
        // The order of the tests matters: stat fills status, so the size is looked at once make
        // and stat have both succeeded. A file of 65535 bytes is counted, one of 65536 is not.
        written += crafted.make(path) && stat(path.c_str(), &status) == 0 && status.st_size < 65536;
    }
    std::printf("%d seeds written to %s\n", written, folder.c_str());
    return written > 0 ? 0 : 1;
}
