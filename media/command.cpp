// The device command strings: parsing, and the recorders they drive.
#include "media/command.h"

#include "internal/recorder.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace media {

namespace {

// Turns one text command into a call on a recorder. SendCommand cuts the text into words, and the
// single Devices object picks the action by the first word and finds the recorder by its alias in
// a map that lasts from one command to the next. OPEN has to come first, since the other verbs
// look up an alias that OPEN entered, and CLOSE takes it out again. Wrong wording comes back as a
// Usage failure, while failures from the recorder are passed on as they are. One mutex is held for
// the length of a command, so commands from several threads run one after another.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The returned FailedResult converts to a plain Result as well as to a ResultWith of any value
// type used here, so the parser, the command methods and Run can share it.
parlaro::FailedResult Refused(std::string error) {
    return parlaro::Result::Failed(parlaro::Failure::Usage, std::move(error));
}

// Splits at blanks; "double quotes" keep a file name with spaces together.
parlaro::ResultWith<std::vector<std::string>> Split(std::string_view command) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < command.size()) {
        // The cast matters: isspace is undefined for negative values, which bytes above 127 in a
        // file name become where char is signed.
        if (std::isspace(static_cast<unsigned char>(command[at]))) {
            ++at;
            continue;
        }
        // A quote counts only at the start of a word: ab"c d" gives the two words ab"c and d". An
        // empty pair of quotes gives an empty word, so callers have to check for one.
        if (command[at] == '"') {
            const size_t end = command.find('"', at + 1);
            if (end == std::string_view::npos) {
                return Refused("A quoted name in the command is not closed.");
            }
            words.emplace_back(command.substr(at + 1, end - at - 1));
            at = end + 1;
            continue;
        }
        size_t end = at;
        while (end < command.size() && !std::isspace(static_cast<unsigned char>(command[end]))) {
            ++end;
        }
        words.emplace_back(command.substr(at, end - at));
        at = end;
    }
    return words;
}

// The whole number `word` spells; none for anything else.
std::optional<long> ParseCount(const std::string& word) {
    // Nine digits at most, so the largest value, 999999999, fits even a 32-bit long and strtol
    // cannot overflow. Leading zeros count towards the nine.
    if (word.empty() || word.size() > 9) return std::nullopt;
    // A sign is not a digit, so "-5" and "+5" give none. Callers can therefore use -1 to mean "not
    // given".
    for (const char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return std::strtol(word.c_str(), nullptr, 10);
}

// What every command but SAVE gives back: its outcome, and no recording.
parlaro::ResultWith<SavedRecording> NothingSaved(parlaro::Result outcome) {
    return parlaro::ResultWith<SavedRecording>(std::move(outcome));
}

// The recorders that are open, by alias (aliases compare in any case).
class Devices {
public:
    ~Devices() {
        // At a normal exit, a recording still running is discarded and its
        // temporary file removed.
        std::lock_guard<std::mutex> lock(mutex_);
        by_alias_.clear();
    }

    // Needs at least one word, since words[0] is read unchecked; SendCommand sees to that. The
    // lock is held through the recorder's own calls, and the mutex is not recursive, so nothing
    // called from here may send a command on the same thread.
    parlaro::ResultWith<SavedRecording> Run(const std::vector<std::string>& words) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string verb = Lower(words[0]);
        if (verb == "open") return NothingSaved(OpenCommand(words));
        // Handled before the alias lookup, so it succeeds even when no device is open.
        if (verb == "close" && words.size() == 2 && Lower(words[1]) == "all") {
            by_alias_.clear();
            return NothingSaved(parlaro::Result{});
        }
        // The verb is checked before the alias, so a misspelt verb is reported as such and not as
        // a missing device. A verb added below has to be added here too.
        if (verb != "set" && verb != "record" && verb != "stop" && verb != "save" &&
            verb != "close") {
            return Refused("The command \"" + words[0] + "\" is not known.");
        }
        if (words.size() < 2)
            return Refused("The command \"" + words[0] + "\" needs a device name.");
        const auto found = by_alias_.find(Lower(words[1]));
        if (found == by_alias_.end()) {
            return Refused("No device is open under the name \"" + words[1] + "\".");
        }
        Recorder& recorder = *found->second;
        if (verb == "set") return NothingSaved(SetCommand(words, &recorder));
        if (verb == "save") {
            if (words.size() != 3) return Refused("SAVE needs a device name and one file name.");
            if (words[2].empty()) return Refused("SAVE was given an empty file name.");
            return recorder.Save(words[2]);
        }
        // SET and SAVE have returned by now; RECORD, STOP and CLOSE take the alias and nothing
        // more.
        if (words.size() != 2) {
            return Refused("Unexpected words after \"" + words[0] + " " + words[1] + "\".");
        }
        if (verb == "record") return NothingSaved(recorder.Record());
        if (verb == "stop") return NothingSaved(recorder.Stop());
        recorder.Close();
        // This destroys the recorder, so the reference to it must not be used afterwards. The
        // iterator is still valid because the lock has been held since the lookup.
        by_alias_.erase(found);
        return NothingSaved(parlaro::Result{});
    }

private:
    parlaro::Result OpenCommand(const std::vector<std::string>& words) {
        if (words.size() < 2) return Refused("OPEN needs something to open.");
        if (Lower(words[1]) != "new") {
            return Refused("Only a new recording can be opened (OPEN NEW), not \"" + words[1] +
                           "\".");
        }
        std::string alias;
        // Reads key and value in pairs after OPEN NEW, in any order. TYPE may be left out, and a
        // repeated ALIAS replaces the one before.
        for (size_t at = 2; at < words.size(); at += 2) {
            const std::string key = Lower(words[at]);
            if (at + 1 >= words.size()) {
                return Refused("OPEN: \"" + words[at] + "\" needs a value after it.");
            }
            if (key == "type") {
                if (Lower(words[at + 1]) != "waveaudio") {
                    return Refused("The device type \"" + words[at + 1] +
                                   "\" is not known; only WAVEAUDIO is.");
                }
            } else if (key == "alias") {
                alias = words[at + 1];
            } else {
                return Refused("OPEN does not understand \"" + words[at] + "\".");
            }
        }
        if (alias.empty()) return Refused("OPEN NEW needs a name for the device (ALIAS name).");
        if (by_alias_.count(Lower(alias)) != 0) {
            return Refused("The device name \"" + alias + "\" is already in use.");
        }
        // Entered in the map only once it has opened: after a failure the alias stays free and the
        // recorder is destroyed on return.
        auto recorder = std::make_unique<Recorder>();
        const parlaro::Result opened = recorder->Open(SampleLayout{});
        if (!opened.ok()) return opened;
        by_alias_.emplace(Lower(alias), std::move(recorder));
        return {};
    }

    // Changes a copy of the layout and hands it over once at the end, so a refused word anywhere
    // in the command leaves the recorder's format as it was.
    parlaro::Result SetCommand(const std::vector<std::string>& words, Recorder* recorder) {
        SampleLayout layout = recorder->layout();
        long bytes_per_second = -1;
        long alignment = -1;
        if (words.size() == 2) return Refused("SET needs something to set.");
        for (size_t at = 2; at < words.size();) {
            const std::string key = Lower(words[at]);
            if (key == "time") {
                static const char* const kFormats[] = {"ms", "milliseconds", "samples", "bytes"};
                // Three words are used here: in SET m TIME FORMAT MS, `at` is 2 and the value is
                // word 4 of 5.
                if (at + 2 >= words.size() || Lower(words[at + 1]) != "format" ||
                    std::none_of(std::begin(kFormats), std::end(kFormats),
                                 [&](const char* f) { return Lower(words[at + 2]) == f; })) {
                    return Refused("SET: TIME FORMAT must be MS, SAMPLES or BYTES.");
                }
                // No positions or lengths are ever reported, so the time
                // format has nothing to change.
                at += 3;
                continue;
            }
            // The number is read before the key is looked at, so an unknown key without a number
            // is told that it needs one.
            const std::optional<long> count =
                at + 1 < words.size() ? ParseCount(words[at + 1]) : std::nullopt;
            if (!count) {
                return Refused("SET: \"" + words[at] + "\" needs a whole number after it.");
            }
            const long value = *count;
            if (key == "bitspersample") {
                if (value != 8 && value != 16 && value != 32) {
                    return Refused("SET: BITSPERSAMPLE must be 8, 16 or 32.");
                }
                layout.bits = static_cast<int>(value);
            } else if (key == "channels") {
                if (value != 1 && value != 2) return Refused("SET: CHANNELS must be 1 or 2.");
                layout.channels = static_cast<int>(value);
            } else if (key == "samplespersec") {
                if (value < 8000 || value > 192000) {
                    return Refused("SET: SAMPLESPERSEC must be between 8000 and 192000.");
                }
                layout.rate = static_cast<int>(value);
            } else if (key == "bytespersec") {
                bytes_per_second = value;
            } else if (key == "alignment") {
                alignment = value;
            } else {
                return Refused("SET does not understand \"" + words[at] + "\".");
            }
            at += 2;
        }
        // BYTESPERSEC and ALIGNMENT are only checked against the finished layout, so they may
        // stand before the settings they depend on. 16 bits, 2 channels and 44100 samples give 4
        // bytes a frame and 176400 bytes a second.
        const long frame_bytes = static_cast<long>(layout.channels) * layout.bits / 8;
        if (bytes_per_second >= 0 && bytes_per_second != frame_bytes * layout.rate) {
            return Refused("SET: BYTESPERSEC " + std::to_string(bytes_per_second) +
                           " does not match the format, which needs " +
                           std::to_string(frame_bytes * layout.rate) + ".");
        }
        if (alignment >= 0 && alignment != frame_bytes) {
            return Refused("SET: ALIGNMENT " + std::to_string(alignment) +
                           " does not match the format, which needs " +
                           std::to_string(frame_bytes) + ".");
        }
        return recorder->SetLayout(layout);
    }

    std::mutex mutex_;
    // Keys are lower-case: each lookup or insertion has to go through Lower, or the same alias in
    // another case would not be found.
    std::map<std::string, std::unique_ptr<Recorder>> by_alias_;
};

// Built on first use, which the language makes safe between threads, and destroyed at normal exit,
// which is when the destructor above runs.
Devices& TheDevices() {
    static Devices devices;
    return devices;
}

}  // namespace

parlaro::ResultWith<SavedRecording> SendCommand(std::string_view command) {
    const parlaro::ResultWith<std::vector<std::string>> words = Split(command);
    // Carries the parser's failure over into the result type that callers expect.
    if (!words.ok()) return parlaro::ResultWith<SavedRecording>(words);
    if (words.value.empty()) return Refused("The command is empty.");
    return TheDevices().Run(words.value);
}

}  // namespace media
