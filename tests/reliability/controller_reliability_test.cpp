// controller_reliability_test.cpp: the real button handlers, the test
// desktop's sound server and real files, run long and pushed into failures: a
// soak of announcements, a disk that fills up while a preset is stored, and a
// symlink planted at a preset name.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <wx/log.h>

#include "controller_support.h"
#include "fault_rig.h"
#include "wx_test_support.h"

namespace {

using namespace media_test;
namespace fs = std::filesystem;
using Messages = std::vector<std::string>;

const char kLast[] = "LastAnnouncement.wav";
const char kPreset[] = "0_preset.wav";

// Entries of /proc/self/fd and /proc/self/task.
size_t OpenFileCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

size_t ThreadCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

// Collects the warnings and errors logged through the toolkit while it lives;
// they still reach the program's own log target (the message boxes of a real
// program) as well.
class ErrorLogCapture {
public:
    ErrorLogCapture() : target_(new Target) {
        wxLog::GetActiveTarget();  // the program's own target, made now if not yet
        chain_ = new wxLogChain(target_);
    }
    ~ErrorLogCapture() {
        delete chain_;  // puts the program's target back and deletes ours
    }
    std::vector<std::string> Errors() const { return target_->errors; }

private:
    class Target : public wxLog {
    public:
        std::vector<std::string> errors;

    protected:
        void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override {
            if (level <= wxLOG_Warning) errors.push_back(text.ToStdString());
        }
    };
    Target* target_;  // owned by the chain
    wxLogChain* chain_;
};

// Lowers the wait before stopping and before playing back for a test, so that
// long runs take minutes instead of hours; the waits' length is not what
// these tests are about.
class ShortMicLag {
public:
    explicit ShortMicLag(int32_t ms) : saved_(mic_lag_ms) { mic_lag_ms = ms; }
    ~ShortMicLag() { mic_lag_ms = saved_; }

private:
    int32_t saved_;
};

// ----------------------------------------------------------------------------
// soak
// ----------------------------------------------------------------------------

TEST_F(ControllerTest, SoakOfAnnouncementsKeepsOpenFilesAndThreadsFlat) {
    const int cycles = CountFromEnvironment("PARLARO_SOAK_CYCLES", 50);
    ASSERT_GE(cycles, 11) << "the soak compares cycle 10 with the last";
    ShortMicLag lag(100);
    size_t filesAt10 = 0, threadsAt10 = 0, filesMost = 0, threadsMost = 0;
    bool heardLast = false;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_EQ(Click(kInstantButton), Messages{});
        ASSERT_EQ(CurrentState(), State::InstantRecording);
        PumpEventsFor(std::chrono::milliseconds(150));
        std::unique_ptr<SpeakerCapture> speaker;
        if (cycle == cycles) speaker = std::make_unique<SpeakerCapture>();
        ASSERT_EQ(Click(kInstantButton), Messages{});
        ASSERT_EQ(CurrentState(), State::Idle);
        ASSERT_EQ(Label(), kStatusDone);
        ASSERT_TRUE(IsCompleteWave(kLast));
        if (speaker) {
            wxMilliSleep(400);  // the second chime plays on after the handler returns
            heardLast = ToneLevel(speaker->Stop(), SpeakerCapture::kRate, kFirstChimeHz) > 1e-5;
        }
        filesMost = std::max(filesMost, OpenFileCount());
        threadsMost = std::max(threadsMost, ThreadCount());
        if (cycle == 10) {
            filesAt10 = OpenFileCount();
            threadsAt10 = ThreadCount();
        }
    }
    const size_t filesLast = OpenFileCount(), threadsLast = ThreadCount();
    std::printf(
        "soak: %d record/stop/play cycles; open files %zu at cycle 10, %zu at the last "
        "(most %zu); threads %zu at cycle 10, %zu at the last (most %zu)\n",
        cycles, filesAt10, filesLast, filesMost, threadsAt10, threadsLast, threadsMost);
    EXPECT_TRUE(heardLast) << "the last announcement was not heard";
    EXPECT_LE(filesLast, filesAt10) << "open files grew";
    EXPECT_LE(threadsLast, threadsAt10) << "threads grew";
}

// ----------------------------------------------------------------------------
// a disk that fills up while a preset is stored
// ----------------------------------------------------------------------------

class PresetDiskFull : public SmallDiskTest {
protected:
    void SetUp() override {
        SmallDiskTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        StorePreset(kPreset, 400);
        presetBefore = FileBytes(kPreset);
    }

    std::string presetBefore;
};

// The recording fits on the disk, its copy into the preset does not: the
// preset stays whole as it was, one plain error reaches the toolkit's log
// (which the program shows the operator), the status line does not claim the
// recording was stored, nothing of the copy is left behind, and the buttons
// work on.
TEST_F(PresetDiskFull, CopyThatDoesNotFitLeavesThePresetWholeAndIsTold) {
    ShortMicLag lag(100);
    // About 1.1 s of recording, 16-bit at 16000 Hz: 35 kB. With 56 kB free it
    // is saved, and its copy runs out of room.
    const off_t room = 56 * 1024;
    LeaveRoom(room);
    EnterState(State::PresetRecording);
    wxMilliSleep(1000);
    Messages shown;
    std::vector<std::string> logged;
    {
        ErrorLogCapture log;
        shown = Click(kRecordPresetButton);
        logged = log.Errors();
    }
    ASSERT_TRUE(IsCompleteWave(kLast))
        << "the recording itself was not saved: " << testing::PrintToString(shown);
    const auto recorded = static_cast<off_t>(fs::file_size(kLast));
    ASSERT_GT(recorded, room / 2) << "the recording is too short to fill the disk";

    EXPECT_EQ(CurrentState(), State::Idle);
    EXPECT_TRUE(FileBytes(kPreset) == presetBefore) << "the preset changed";
    EXPECT_TRUE(IsCompleteWave(kPreset));
    for (const std::string& name : folder->Files()) {
        EXPECT_NE(name.rfind(".parlaro-", 0), 0u) << "a copy was left: " << name;
    }
    // Told in a Parlaro box of its own, naming the preset, not in the
    // toolkit's error log.
    EXPECT_EQ(logged, std::vector<std::string>{});
    ASSERT_EQ(shown.size(), 1u) << testing::PrintToString(shown);
    EXPECT_EQ(shown[0].rfind("The recording could not be stored in \"Announcement #1\": ", 0), 0u)
        << shown[0];
    EXPECT_NE(shown[0].find(strerror(ENOSPC)), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("The preset was not changed."), std::string::npos) << shown[0];
    EXPECT_EQ(Label(), kStatusStart);

    std::printf(
        "disk full while storing a preset: message boxes from the handler %s; "
        "toolkit log %s; recording %lld bytes; preset unchanged and whole\n",
        testing::PrintToString(shown).c_str(), testing::PrintToString(logged).c_str(),
        static_cast<long long>(recorded));

    // The buttons work on: the earlier preset plays.
    SpeakerCapture speaker;
    EXPECT_EQ(Click(kPlayPresetButton), Messages{});
    EXPECT_GT(ToneLevel(speaker.Stop(), SpeakerCapture::kRate, 400), 1e-5)
        << "the preset is not heard";
}

// ----------------------------------------------------------------------------
// a symlink planted at a preset name
// ----------------------------------------------------------------------------

struct PlantedLink {
    const char* name;
    const char* pointsTo;  // relative to the working folder
    bool targetExists;
};

void PrintTo(const PlantedLink& link, std::ostream* out) {
    *out << link.name;
}

class SymlinkAtPreset : public ControllerTest, public testing::WithParamInterface<PlantedLink> {};

TEST_P(SymlinkAtPreset, PresetReplacesTheLinkAndNeverWritesThroughIt) {
    const PlantedLink& link = GetParam();
    fs::create_directories("elsewhere");
    const std::string victim = link.pointsTo;
    const std::string victimBytes = "not a preset: must stay as it is\n";
    if (link.targetExists) std::ofstream(victim) << victimBytes;
    fs::create_symlink(victim, kPreset);

    EnterState(State::PresetRecording);
    wxMilliSleep(500);
    EXPECT_EQ(Click(kRecordPresetButton), Messages{});

    EXPECT_EQ(CurrentState(), State::Idle);
    EXPECT_FALSE(fs::is_symlink(kPreset)) << "the link is still there";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(kPreset)));
    EXPECT_TRUE(FileBytes(kPreset) == FileBytes(kLast)) << "the preset is not the recording";
    if (link.targetExists) {
        EXPECT_EQ(FileBytes(victim), victimBytes) << "the linked file was overwritten";
    } else {
        EXPECT_FALSE(fs::exists(victim)) << "a file was made where the link pointed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Security, SymlinkAtPreset,
    testing::Values(PlantedLink{"ToFileBeside", "other.wav", true},
                    PlantedLink{"ToFileInOtherFolder", "elsewhere/other.wav", true},
                    PlantedLink{"ToMissingFile", "elsewhere/created.wav", false}),
    [](const testing::TestParamInfo<PlantedLink>& info) { return std::string(info.param.name); });

}  // namespace
