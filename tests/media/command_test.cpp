// The device command strings: what each command, well formed or not, answers.
#include "media/command.h"

#include "audio_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using media_test::ScratchFolder;

// One command and the answer expected to it. The steps of a case run in order in one process, so a
// device opened by one step is still open for the next.
struct Step {
    const char* command;
    bool ok;
    // Searched for as a case-sensitive substring, and only when ok is false. Steps that succeed
    // leave it "" because their error must be empty anyway.
    const char* error_part;  // a piece of the expected error text
};

struct CommandCase {
    const char* name;
    std::vector<Step> steps;
    // Compared for equality, so {} demands an empty folder and one unexpected file fails the case.
    std::vector<std::string> files_after;  // what the working folder holds at the end
};

// Test names say which case it is; gtest need not print the bytes.
void PrintTo(const CommandCase& command_case, std::ostream* out) {
    *out << command_case.name;
}

// The rows that open with this go on to address MicSound, so the alias here and in those rows must
// change together.
constexpr char kOpen[] = "OPEN NEW TYPE WAVEAUDIO ALIAS MicSound";

// Holds no state of its own: open devices live behind SendCommand and outlast a test, so the test
// body has to close them itself.
class CommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandTest, AnswersEachCommand) {
    // Must come before the first command, since SAVE rows give relative names such as "with
    // space.wav" and expect the file to turn up in this folder.
    ScratchFolder folder("command");
    // The checks inside are EXPECTs, so a failed step does not end the loop. Later failures in the
    // same case may only follow from the first.
    for (const Step& step : GetParam().steps) {
        const parlaro::ResultWith<media::SavedRecording> result = media::SendCommand(step.command);
        EXPECT_EQ(result.ok(), step.ok) << step.command << " -> " << result.error;
        // Only a SAVE that worked gives a recording back.
        const bool saved = step.ok && (std::string(step.command).rfind("SAVE", 0) == 0 ||
                                       std::string(step.command).rfind("save", 0) == 0);
        // A refused SAVE must give back no recording either. A new row whose save succeeds has to
        // begin with SAVE or save, the two spellings matched above.
        EXPECT_EQ(result.value.empty(), !saved) << step.command;
        if (step.ok) {
            EXPECT_EQ(result.error, "") << step.command;
        } else {
            // An empty error_part would be found in every text, so a failing row needs a real
            // piece of the message.
            EXPECT_NE(result.error.find(step.error_part), std::string::npos)
                << step.command << " -> " << result.error;
        }
    }
    // Many rows end with MicSound still open, and the next row's kOpen would then be refused as
    // already in use. It also runs before the files are listed, so a recording cut off here must
    // leave none behind.
    media::SendCommand("CLOSE ALL");
    EXPECT_EQ(folder.Files(), GetParam().files_after);
}

// The mismatch rows rest on a new device starting with one channel of 2 bytes a sample: 16000
// samples a second need 16000 * 2 = 32000 bytes, and two channels need an alignment of 2 * 2 = 4.
// SaveIntoMissingFolder shows that a failed save uses up the recording, as the second SAVE finds
// nothing recorded.
const CommandCase kCases[] = {
    {"Empty", {{"", false, "empty"}}, {}},
    {"Blank", {{"   \t ", false, "empty"}}, {}},
    {"UnknownCommand", {{"PLAY MicSound", false, "\"PLAY\" is not known"}}, {}},
    {"OpenWithoutWhat", {{"OPEN", false, "needs"}}, {}},
    {"OpenAFile", {{"OPEN song.wav TYPE WAVEAUDIO ALIAS x", false, "Only a new recording"}}, {}},
    {"OpenUnknownType",
     {{"OPEN NEW TYPE SEQUENCER ALIAS x", false, "\"SEQUENCER\" is not known"}},
     {}},
    {"OpenWithoutAlias", {{"OPEN NEW TYPE WAVEAUDIO", false, "ALIAS"}}, {}},
    {"OpenAliasWithoutName", {{"OPEN NEW TYPE WAVEAUDIO ALIAS", false, "needs a value"}}, {}},
    {"OpenUnknownOption",
     {{"OPEN NEW TYPE WAVEAUDIO SHAREABLE yes ALIAS x", false, "\"SHAREABLE\""}},
     {}},
    {"NoSuchAlias", {{"Record Nobody", false, "No device is open under the name \"Nobody\""}}, {}},
    {"VerbWithoutAlias", {{"RECORD", false, "needs a device name"}}, {}},
    {"UnclosedQuote", {{"SAVE MicSound \"half.wav", false, "not closed"}}, {}},
    {"AliasInUseInAnyCase",
     {{kOpen, true, ""},
      {"open new type waveaudio alias MICSOUND", false, "\"MICSOUND\" is already in use"}},
     {}},
    {"BadBits", {{kOpen, true, ""}, {"SET MicSound BITSPERSAMPLE 12", false, "8, 16 or 32"}}, {}},
    {"BadChannels", {{kOpen, true, ""}, {"SET MicSound CHANNELS 0", false, "1 or 2"}}, {}},
    {"BadRate", {{kOpen, true, ""}, {"SET MicSound SAMPLESPERSEC 100", false, "between"}}, {}},
    {"NegativeNumber",
     {{kOpen, true, ""}, {"SET MicSound CHANNELS -1", false, "whole number"}},
     {}},
    {"MissingNumber", {{kOpen, true, ""}, {"SET MicSound CHANNELS", false, "whole number"}}, {}},
    {"BytesPerSecondMismatch",
     {{kOpen, true, ""},
      {"SET MicSound SAMPLESPERSEC 16000 BYTESPERSEC 16000", false, "needs 32000"}},
     {}},
    {"AlignmentMismatch",
     {{kOpen, true, ""}, {"SET MicSound CHANNELS 2 ALIGNMENT 2", false, "needs 4"}},
     {}},
    {"UnknownTimeFormat",
     {{kOpen, true, ""}, {"SET MicSound TIME FORMAT FURLONGS", false, "TIME FORMAT"}},
     {}},
    {"UnknownSetting", {{kOpen, true, ""}, {"SET MicSound VOLUME 3", false, "\"VOLUME\""}}, {}},
    {"NothingToSet", {{kOpen, true, ""}, {"SET MicSound", false, "needs something"}}, {}},
    {"SaveBeforeRecord",
     {{kOpen, true, ""}, {"SAVE MicSound out.wav", false, "Nothing has been recorded"}},
     {}},
    {"SaveWithoutName", {{kOpen, true, ""}, {"SAVE MicSound", false, "one file name"}}, {}},
    {"WordsAfterRecord",
     {{kOpen, true, ""}, {"Record MicSound now", false, "Unexpected words"}},
     {}},
    {"CloseTwice",
     {{kOpen, true, ""}, {"CLOSE MicSound", true, ""}, {"CLOSE MicSound", false, "No device"}},
     {}},
    {"FormatFixedOnceRecording",
     {{kOpen, true, ""},
      {"Record MicSound", true, ""},
      {"SET MicSound CHANNELS 2", false, "cannot be changed"}},
     {}},
    {"SaveIntoMissingFolder",
     {{kOpen, true, ""},
      {"Record MicSound", true, ""},
      {"SAVE MicSound no/such/folder/x.wav", false, "could not be written"},
      {"SAVE MicSound x.wav", false, "Nothing has been recorded"}},
     {}},
    {"CloseWithoutSaveLeavesNoFile",
     {{kOpen, true, ""}, {"Record MicSound", true, ""}, {"CLOSE MicSound", true, ""}},
     {}},
    {"KeywordsInAnyCaseAndQuotedName",
     {{"open new type waveaudio alias m", true, ""},
      {"set m time format ms bitspersample 16 channels 1 samplespersec 16000 bytespersec 32000",
       true, ""},
      {"record m", true, ""},
      {"stop m", true, ""},
      {"RECORD M", true, ""},
      {"save m \"with space.wav\"", true, ""},
      {"close m", true, ""}},
     {"with space.wav"}},
};

// gtest builds the test names from these, so each case name must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
