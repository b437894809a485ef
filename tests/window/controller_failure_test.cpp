// controller_failure_test.cpp: when a recording cannot start or cannot be
// saved, the operator is told, nothing stale is played or stored, and the
// buttons are back at rest.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "controller_support.h"

namespace {

using namespace media_test;
namespace fs = std::filesystem;

const std::string kStart = kStatusStart.ToStdString();
const char kLast[] = "LastAnnouncement.wav";

// compare() clamps the length to the text's, so a text shorter than the prefix is unequal and does
// not throw.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    // The size is checked first because the subtraction below is unsigned: it would wrap for a
    // shorter text, and compare() would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A small disk holding an earlier recording and preset, which must come
// through every failure whole.
class SmallDiskWithEarlierFiles : public SmallDiskTest {
protected:
    void SetUp() override {
        SmallDiskTest::SetUp();
        // A skip or a fatal failure in the base SetUp() only returns from that function, so it has
        // to be asked about here before anything is stored.
        if (IsSkipped() || HasFatalFailure()) return;
        StorePreset(kLast, 300);
        StorePreset("0_preset.wav", 400);
        // Read back after storing, so the tests compare with the bytes that were on the disk
        // before they did anything.
        lastBefore = FileBytes(kLast);
        presetBefore = FileBytes("0_preset.wav");
    }

    void ExpectEarlierFilesWhole() {
        // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both files' bytes on a failure.
        EXPECT_TRUE(FileBytes(kLast) == lastBefore) << "the last announcement changed";
        EXPECT_TRUE(FileBytes("0_preset.wav") == presetBefore) << "the preset changed";
    }

    std::string lastBefore;
    std::string presetBefore;
};

struct FullDiskCase {
    const char* name;
    int button;  // starts and ends the recording
    // How the message must end: what the failure meant for this button's recording.
    const char* consequence;
};

// GoogleTest finds this by its name and uses it to show the parameter; without it, the struct
// would be printed as raw bytes.
void PrintTo(const FullDiskCase& c, std::ostream* out) {
    *out << c.name;
}

class FullDisk : public SmallDiskWithEarlierFiles,
                 public testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDisk, RecordingThatCannotBeSavedIsToldAndNeitherPlayedNorStored) {
    // The first click starts the recording and must show no message; the second click on the same
    // button ends it.
    EXPECT_EQ(Click(GetParam().button), std::vector<std::string>{});
    // Filled only after the start, so that the recording gets going and the failure comes later,
    // when it is to be saved.
    LeaveRoom(0);
    wxMilliSleep(1000);  // the recorder runs out of room meanwhile

    // Runs before the second click, so that a chime played while that click is handled would be in
    // the capture.
    SpeakerCapture speaker;
    const std::vector<std::string> shown = Click(GetParam().button);
    const std::vector<float> heard = speaker.Stop();

    // Fatal, because the lines below read shown[0].
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(StartsWith(shown[0], "The recording could not be saved: ")) << shown[0];
    EXPECT_TRUE(EndsWith(shown[0], GetParam().consequence)) << shown[0];
    EXPECT_EQ(CurrentState(), State::Idle);
    EXPECT_EQ(Label().ToStdString(), kStart);
    EXPECT_LT(ToneLevel(heard, SpeakerCapture::kRate, kFirstChimeHz), 1e-5) << "a chime played";
    ExpectEarlierFilesWhole();
}

// The generator's names become the end of the test names, as in Controller/FullDisk.<test>/Preset,
// so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Controller, FullDisk,
    testing::Values(FullDiskCase{"Instant", kInstantButton, "Nothing was played."},
                    FullDiskCase{"Preset", kRecordPresetButton, "The preset was not changed."}),
    [](const testing::TestParamInfo<FullDiskCase>& info) { return std::string(info.param.name); });

TEST_F(SmallDiskWithEarlierFiles, ReadOnlyFolderRefusesToStartAndSaysWhy) {
    // Remounts the disk read-only after SetUp() has stored the earlier files on it. Fatal on
    // failure, as a writable disk would let the recordings start.
    ASSERT_EQ(mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << strerror(errno);
    // Each button is clicked once, and the second depends on the first having left the controller
    // idle.
    for (int button : {kInstantButton, kRecordPresetButton}) {
        SCOPED_TRACE(button);
        const std::vector<std::string> shown = Click(button);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(StartsWith(shown[0], "No recording could be started: ")) << shown[0];
        EXPECT_EQ(CurrentState(), State::Idle);
        EXPECT_EQ(Label().ToStdString(), kStart);
    }
    // Checked after both refusals, so it covers the two together.
    ExpectEarlierFilesWhole();
}

}  // namespace
