// pending_file_test.cpp: atomic replacement of a file. The same tests run a
// second time on a file system without locks (ctest prefix "no_locks.").
#include "internal/pending_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "audio_rig.h"

namespace {

using media_test::FileBytes;
using media_test::ScratchFolder;

// A PendingFile must take over a target's name only through a successful CommitTo, and
// ReplaceWithCopy must change its target wholly or not at all. The tests commit a file, drop it or
// make the commit fail, then compare the target's bytes and the folder's listing. Names are
// relative, so a ScratchFolder has to stand before the first write.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Gives null if creation failed. An EXPECT here marks the test failed but does not end it, so
// callers assert the pointer before they use it.
std::unique_ptr<media::PendingFile> Pending(const std::string& bytes) {
    auto created = media::PendingFile::Create("");
    EXPECT_TRUE(created.ok()) << created.error;
    std::unique_ptr<media::PendingFile> file = std::move(created.value);
    if (file) {
        EXPECT_EQ(write(file->fd(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    return file;
}

TEST(PendingFile, CommitReplacesTheTargetAndStillReadsWhatWasCommitted) {
    ScratchFolder folder("pending-commit");
    Write("target.wav", "old");
    auto file = Pending("new");
    ASSERT_TRUE(file);
    const parlaro::Result committed = file->CommitTo("target.wav");
    ASSERT_TRUE(committed.ok()) << committed.error;
    EXPECT_EQ(FileBytes("target.wav"), "new");
    // Something else puts a file of the same name there afterwards.
    Write("other.wav", "someone else's");
    // The rename puts a different file under the committed name, so CommittedPath must lead to the
    // committed file itself and not just to whatever bears that name now.
    ASSERT_EQ(rename("other.wav", "target.wav"), 0);
    EXPECT_EQ(FileBytes(file->CommittedPath()), "new");
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"target.wav"});
}

TEST(PendingFile, FailedOrAbandonedWritesLeaveTheTargetAndNoTemporaryFile) {
    ScratchFolder folder("pending-fail");
    Write("target.wav", "old");
    {
        // Destroyed at the end of this block without a commit; a leftover would show in the
        // listing below.
        auto abandoned = Pending("half");
        ASSERT_TRUE(abandoned);
    }
    auto file = Pending("new");
    ASSERT_TRUE(file);
    // The bytes are already written when this fails, and the object still lives when the folder is
    // listed, so no temporary name may be visible even then.
    const parlaro::Result committed = file->CommitTo("no/such/folder/target.wav");
    EXPECT_EQ(committed.failure, parlaro::Failure::Disk);
    EXPECT_NE(committed.error.find("No such file or directory"), std::string::npos)
        << committed.error;
    EXPECT_EQ(FileBytes("target.wav"), "old");
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"target.wav"});
}

TEST(PendingFile, CommittedFilesGetTheUmasksPermissions) {
    ScratchFolder folder("pending-mode");
    // The mask belongs to the whole process, so the old one is put back after the commit. With
    // 027, 0666 loses group write and all rights of others, leaving 0640.
    const mode_t previous = umask(027);
    auto file = Pending("x");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->CommitTo("target.wav").ok());
    umask(previous);
    struct stat status {};
    ASSERT_EQ(stat("target.wav", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST(ReplaceWithCopy, CopiesWholeOrLeavesTheTargetAsItWas) {
    ScratchFolder folder("pending-copy");
    Write("target.wav", "old");
    const parlaro::Result missing = media::ReplaceWithCopy("no-source.wav", "target.wav");
    EXPECT_EQ(missing.failure, parlaro::Failure::BadFile);
    EXPECT_EQ(FileBytes("target.wav"), "old");

    const std::string recording(300000, 'r');  // several blocks of the copy
    Write("source.wav", recording);
    const parlaro::Result copied = media::ReplaceWithCopy("source.wav", "target.wav");
    ASSERT_TRUE(copied.ok()) << copied.error;
    EXPECT_EQ(FileBytes("target.wav"), recording);

    mkdir("a-folder.wav", 0755);  // a folder cannot be replaced by a file
    // The source is good this time, so the failure is Disk, where the missing source gave BadFile.
    const parlaro::Result refused = media::ReplaceWithCopy("source.wav", "a-folder.wav");
    EXPECT_EQ(refused.failure, parlaro::Failure::Disk);
    EXPECT_EQ(folder.Files(),
              (std::vector<std::string>{"a-folder.wav", "source.wav", "target.wav"}));
}

}  // namespace
