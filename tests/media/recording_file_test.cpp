// recording_file_test.cpp: a recording goes on to the disk while it grows,
// not all at once when it is saved: in the file itself, and as the
// recorder fills it from the microphone. File systems with delayed allocation
// (ext4, XFS, btrfs) show data that is still only in memory as "delalloc"
// extents; data written through to the disk has real ones.
#include "internal/recording_file.h"

#include "microphone/microphone.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "audio_rig.h"

namespace {

using media_test::ScratchFolder;

// What the file system says about the first `bytes` of a file.
struct Placement {
    bool known = false;           // the file system answers FIEMAP
    long long waiting_bytes = 0;  // in extents not yet placed on the disk
    long long on_disk_bytes = 0;  // in extents placed on the disk
};

Placement PlacementOf(int fd, long long bytes) {
    constexpr unsigned kExtents = 256;
    std::vector<char> buffer(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_start = 0;
    map->fm_length = static_cast<__u64>(bytes);
    map->fm_extent_count = kExtents;
    Placement placement;
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) return placement;
    placement.known = true;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        const fiemap_extent& extent = map->fm_extents[i];
        if (extent.fe_logical >= static_cast<__u64>(bytes)) continue;
        const long long length = std::min<long long>(
            extent.fe_length, bytes - static_cast<long long>(extent.fe_logical));
        if (extent.fe_flags & (FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN)) {
            placement.waiting_bytes += length;
        } else {
            placement.on_disk_bytes += length;
        }
    }
    return placement;
}

// Whether plain writes show here as waiting for the disk: only then can a
// flush be seen.
bool ShowsDelayedAllocation() {
    const int fd = open("plain-write", O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0644);
    const std::vector<char> bytes(1 << 20, 1);
    const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    const Placement placement = PlacementOf(fd, bytes.size());
    close(fd);
    unlink("plain-write");
    return written && placement.known && placement.waiting_bytes > 0;
}

struct Case {
    media::SampleLayout layout;
    int seconds;  // of audio appended, a tenth of a second at a time
};

TEST(RecordingFile, WhatWasRecordedReachesTheDiskBeforeTheSave) {
    ScratchFolder folder("recording-flush");
    if (!ShowsDelayedAllocation()) {
        GTEST_SKIP() << "this file system does not show data waiting for the disk";
    }
    const Case cases[] = {
        {{16000, 1, 16}, 40},  // the program's recordings: 32 kB a second
        {{48000, 2, 16}, 10},  // 192 kB a second
        {{48000, 2, 32}, 10},  // 384 kB a second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout.rate) + " Hz, " + std::to_string(c.layout.channels) +
                     " channels, " + std::to_string(c.layout.bits) + " bits");
        auto created = media::RecordingFile::Create("", c.layout);
        ASSERT_TRUE(created.ok()) << created.error;
        media::RecordingFile* const file = created.value.get();
        const int frame_bytes =
            c.layout.channels * media::RecordingFile::CaptureSampleBits(c.layout) / 8;
        const std::vector<char> tenth(c.layout.rate / 10 * frame_bytes, 3);
        // As the recorder's writer does: append, then flush when due.
        for (int i = 0; i < c.seconds * 10; ++i) {
            ASSERT_TRUE(file->Append(tenth.data(), tenth.size()).ok());
            file->FlushIfDue();
        }
        // Appended, not saved: the temporary file is the only one here.
        std::vector<std::string> files = folder.Files();
        ASSERT_EQ(files.size(), 1u);
        const int fd = open(files[0].c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info;
        ASSERT_EQ(fstat(fd, &info), 0);
        const long long appended = static_cast<long long>(tenth.size()) * c.seconds * 10;
        EXPECT_GE(info.st_size, appended);
        // All of it but the last part still gathering (a quarter of a
        // megabyte at most) is on the disk.
        const Placement placement = PlacementOf(fd, info.st_size);
        close(fd);
        EXPECT_GE(placement.on_disk_bytes, appended - 256 * 1024);
        EXPECT_LE(placement.waiting_bytes, 256 * 1024);
        ASSERT_EQ(file->CommitTo("saved.wav").error, "");
        unlink("saved.wav");
    }
}

TEST(RecordingFile, TheRecorderWritesThroughWhileRecording) {
    ScratchFolder folder("recorder-flush");
    if (!ShowsDelayedAllocation()) {
        GTEST_SKIP() << "this file system does not show data waiting for the disk";
    }
    ASSERT_TRUE(OpenMicrophone().ok());
    // Past the writer's flush period (two seconds) with room to spare.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const std::vector<std::string> files = folder.Files();
    ASSERT_EQ(files.size(), 1u);  // the recording's temporary file
    const int fd = open(files[0].c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    const Placement placement = PlacementOf(fd, info.st_size);
    close(fd);
    // At least the first second of audio (16-bit mono at 16 kHz) is on the
    // disk before the stop.
    EXPECT_GE(placement.on_disk_bytes, 32000) << info.st_size << " bytes recorded";
    EXPECT_TRUE(CloseMicrophone().ok());
}

}  // namespace
