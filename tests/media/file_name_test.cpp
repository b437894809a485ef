// The operator's sentences name files as the operator knows them: every
// media call that takes a path is given a saved file through the descriptor
// path the announcer passes on (a SavedRecording's path), made to fail, and
// its sentence must name the file in the working folder and no descriptor.
#include "media/command.h"
#include "media/file_replacement.h"
#include "media/level.h"
#include "media/player.h"
#include "parlaro/result.h"

#include "audio_rig.h"
#include "crafted_files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using media_test::ScratchFolder;

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs `call` with no descriptor left to open: every open() in it fails.
parlaro::Result WithNoDescriptorsLeft(const std::function<parlaro::Result()>& call) {
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(lowest_free);
    rlimit none = before;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &none);
    const parlaro::Result result = call();
    setrlimit(RLIMIT_NOFILE, &before);
    return result;
}

bool MakeEmpty(const std::string& path) {
    return media_test::WriteBytes(path, "");
}

bool MakeText(const std::string& path) {
    return media_test::WriteBytes(path, "not a sound\n");
}

bool MakeTone(const std::string& path) {
    return media_test::WriteToneFile(path, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 440,
                                     0.3);
}

struct NamingCase {
    const char* name;
    bool (*make)(const std::string& path);  // makes the file "saved.wav"
    // The call, given the descriptor path of "saved.wav".
    parlaro::Result (*call)(const std::string& path);
    // What the sentence must hold: the file it names, as the operator knows it.
    const char* named;
};

void PrintTo(const NamingCase& naming, std::ostream* out) {
    *out << naming.name;
}

const NamingCase kCases[] = {
    {"CopyWhoseSourceCannotBeOpened", MakeTone,
     [](const std::string& path) {
         return WithNoDescriptorsLeft([&] { return media::ReplaceWithCopy(path, "1_preset.wav"); });
     },
     "\"saved.wav\""},
    {"CopyWhoseSourceIsAFolder", nullptr,
     [](const std::string& path) { return media::ReplaceWithCopy(path, "1_preset.wav"); },
     "\"1_preset.wav\""},
    {"CopyOverAFolder", MakeTone,
     [](const std::string& path) { return media::ReplaceWithCopy(path, "a-folder"); },
     "\"a-folder\""},
    {"PeakOfAnEmptyFile", MakeEmpty,
     [](const std::string& path) -> parlaro::Result { return media::ReadPeak(path); }, ""},
    {"SoundThatIsEmpty", MakeEmpty,
     [](const std::string& path) { return media::PlaySound(path, media::PlayMode::UntilHeard); },
     "\"saved.wav\""},
    {"SoundThatIsNoSound", MakeText,
     [](const std::string& path) { return media::PlaySound(path, media::PlayMode::UntilHeard); },
     "\"saved.wav\""},
    {"MessageThatIsEmpty", MakeEmpty,
     [](const std::string& path) {
         return media::PlayAnnouncement("no-chime.wav", path, "no-chime.wav", nullptr);
     },
     "\"saved.wav\""},
    {"MessageThatIsNoSound", MakeText,
     [](const std::string& path) {
         return media::PlayAnnouncement("no-chime.wav", path, "no-chime.wav", nullptr);
     },
     "\"saved.wav\""},
    {"MessageThatIsAFolder", nullptr,
     [](const std::string& path) {
         return media::PlayAnnouncement("no-chime.wav", path, "no-chime.wav", nullptr);
     },
     "\"saved.wav\""},
};

class FileNamingTest : public testing::TestWithParam<NamingCase> {};

TEST_P(FileNamingTest, SentenceNamesTheFileNotItsDescriptor) {
    ScratchFolder folder("file-naming");
    ASSERT_EQ(mkdir("a-folder", 0755), 0);
    const NamingCase& naming = GetParam();
    if (naming.make != nullptr) {
        ASSERT_TRUE(naming.make("saved.wav"));
    } else {
        ASSERT_EQ(mkdir("saved.wav", 0755), 0);
    }
    const int saved = open("saved.wav", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    const std::string descriptor_path = "/proc/self/fd/" + std::to_string(saved);

    const parlaro::Result result = naming.call(descriptor_path);
    close(saved);

    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(Holds(result.error, "/proc/")) << result.error;
    EXPECT_FALSE(Holds(result.error, "/fd/")) << result.error;
    EXPECT_FALSE(Holds(result.error, folder.path())) << result.error;
    EXPECT_TRUE(Holds(result.error, naming.named)) << result.error;
}

INSTANTIATE_TEST_SUITE_P(EveryCallThatTakesAPath, FileNamingTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file replaced after it was opened is still named by the name it had.
TEST(FileNaming, ReplacedFileKeepsItsName) {
    ScratchFolder folder("file-naming");
    ASSERT_TRUE(MakeEmpty("LastAnnouncement.wav"));
    const int saved = open("LastAnnouncement.wav", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(saved, 0);
    ASSERT_TRUE(MakeTone("next.wav"));
    ASSERT_EQ(rename("next.wav", "LastAnnouncement.wav"), 0);

    const parlaro::Result played =
        media::PlaySound("/proc/self/fd/" + std::to_string(saved), media::PlayMode::UntilHeard);
    close(saved);

    ASSERT_FALSE(played.ok());
    EXPECT_EQ(played.error, "The sound file \"LastAnnouncement.wav\" is empty.");
}

// A saved recording is named by the name it was saved under, even once
// another file has taken that name.
TEST(FileNaming, SavedRecordingKeepsTheNameItWasSavedUnder) {
    ScratchFolder folder("file-naming");
    ASSERT_TRUE(media::SendCommand("OPEN NEW TYPE WAVEAUDIO ALIAS MicSound").ok());
    ASSERT_TRUE(media::SendCommand("RECORD MicSound").ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const parlaro::ResultWith<media::SavedRecording> saved =
        media::SendCommand("SAVE MicSound LastAnnouncement.wav");
    static_cast<void>(media::SendCommand("CLOSE MicSound"));  // saved or not, nothing stays open
    ASSERT_TRUE(saved.ok()) << saved.error;
    ASSERT_TRUE(MakeTone("next.wav"));
    ASSERT_EQ(rename("next.wav", "LastAnnouncement.wav"), 0);

    const parlaro::Result copied = WithNoDescriptorsLeft(
        [&] { return media::ReplaceWithCopy(saved.value.path(), "1_preset.wav"); });

    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error.rfind("\"LastAnnouncement.wav\" cannot be read: ", 0), 0u)
        << copied.error;
}

// A message opened through a link is named by the link, as the operator gave it.
TEST(FileNaming, LinkedMessageIsNamedByTheLink) {
    ScratchFolder folder("file-naming");
    ASSERT_TRUE(MakeText("text.wav"));
    ASSERT_EQ(symlink("text.wav", "linked.wav"), 0);
    const parlaro::Result played =
        media::PlayAnnouncement("no-chime.wav", "linked.wav", "no-chime.wav", nullptr);
    ASSERT_FALSE(played.ok());
    EXPECT_TRUE(Holds(played.error, "\"linked.wav\"")) << played.error;
    EXPECT_FALSE(Holds(played.error, "text.wav")) << played.error;
}

// A name the operator gave stays as it was given.
TEST(FileNaming, GivenNameStaysAsGiven) {
    ScratchFolder folder("file-naming");
    const parlaro::Result played =
        media::PlaySound("sounds/../no-such.wav", media::PlayMode::UntilHeard);
    ASSERT_FALSE(played.ok());
    EXPECT_TRUE(Holds(played.error, "\"sounds/../no-such.wav\"")) << played.error;
}

}  // namespace
