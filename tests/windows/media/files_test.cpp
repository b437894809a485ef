// The media layer's files on Windows: what cannot be played is refused with
// its reason, a replacement is whole, and reading a file over and over
// leaves no descriptor behind.
#include "host.h"
#include "media/file_replacement.h"
#include "media/player.h"
#include "media/recording_length.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace windows_test {
namespace {

class FilesTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string folder =
            HostScratch() + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(WindowsPath(folder));
        std::filesystem::current_path(WindowsPath(folder));
    }

    // The names in the working folder, sorted.
    static std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

struct Unplayable {
    const char* name;
    const char* file;
    const char* why;
};

class UnplayableFileTest : public FilesTest, public testing::WithParamInterface<Unplayable> {};

// Refused before anything plays, and at once: a device is never read.
TEST_P(UnplayableFileTest, IsRefusedWithItsReason) {
    std::ofstream("empty.wav").close();
    std::filesystem::create_directory("a-folder.wav");
    const parlaro::Result played = media::PlaySound(GetParam().file, media::PlayMode::UntilHeard);
    EXPECT_EQ(played.failure, parlaro::Failure::BadFile);
    EXPECT_NE(played.error.find(GetParam().why), std::string::npos) << played.error;
}

INSTANTIATE_TEST_SUITE_P(Files, UnplayableFileTest,
                         testing::Values(Unplayable{"Missing", "no-file.wav", "cannot be opened"},
                                         Unplayable{"Empty", "empty.wav", "is empty"},
                                         Unplayable{"Folder", "a-folder.wav", "is a folder"},
                                         Unplayable{"Device", "NUL", "is not an ordinary file"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesTest, ReplacementPutsTheNewFileWholeInPlaceAndLeavesNoTemporaryFile) {
    WriteTone("old.wav", 16000, 1, 1.0, 440, 0.5);
    WriteTone("new.wav", 16000, 1, 2.0, 440, 0.5);
    ASSERT_TRUE(media::ReplaceWithCopy("new.wav", "preset.wav").ok());
    ASSERT_TRUE(media::ReplaceWithCopy("old.wav", "preset.wav").ok());
    const parlaro::Result replaced = media::ReplaceWithCopy("new.wav", "preset.wav");
    ASSERT_TRUE(replaced.ok()) << replaced.error;
    const parlaro::ResultWith<double> seconds = media::ReadSeconds("preset.wav");
    ASSERT_TRUE(seconds.ok()) << seconds.error;
    EXPECT_DOUBLE_EQ(seconds.value, 2.0);
    EXPECT_EQ(Files(), (std::vector<std::string>{"new.wav", "old.wav", "preset.wav"}));
}

// More reads than the C runtime has descriptors (2048): a descriptor left
// taken by each one runs out at the 2045th.
TEST_F(FilesTest, ReadingAFileOverAndOverLeavesNoDescriptorBehind) {
    WriteTone("chime.wav", 16000, 1, 0.5, 660, 0.5);
    for (int read = 0; read < 3000; ++read) {
        const parlaro::ResultWith<double> seconds = media::ReadSeconds("chime.wav");
        ASSERT_TRUE(seconds.ok()) << "read " << read << ": " << seconds.error;
    }
}

}  // namespace
}  // namespace windows_test
