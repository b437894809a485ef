// controller_support.cpp: the fixture of the button tests.
#include "controller_support.h"

#include <sys/mount.h>
#include <unistd.h>
#include <wx/bmpbuttn.h>
#include <wx/settings.h>
#include <wx/time.h>

#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "wx_test_support.h"

using namespace media_test;

// Puts a real main window on screen for each test, sends it button events and collects the message
// boxes that come back. SetUp has the chimes in the folder and a hum on the microphone before the
// window is made. Both click paths end in ClickNow, which pumps events until the window is idle
// and notes when a recording began; Click uses that time to wait out the double-click interval.
// The state comes from two shared microphone flags, so they are cleared before and after a test.
// The small-disk fixture moves the same setup onto a tmpfs.
void ControllerTest::SetUp() {
    microphone_stat = false;
    microphone_asap_stat = false;
    folder = std::make_unique<ScratchFolder>("controller");
    WriteTone("tone_chime1.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChimeSeconds,
              kFirstChimeHz);
    WriteTone("tone_chime2.wav", 44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChimeSeconds,
              kSecondChimeHz);
    // A room is never digitally silent: a faint hum (-50 dBFS) keeps the
    // microphone from counting as muted when a test feeds it nothing.
    static const std::string room = [] {
        const std::string path = "/tmp/parlaro-room-tone.wav";
        if (!FileExists(path)) {
            // Written under a name with the process id and then renamed, so that a test process
            // running alongside finds either no file or a whole one.
            const std::string part = path + "." + std::to_string(getpid());
            WriteTone(part, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 120, 150, 0.003);
            std::rename(part.c_str(), path.c_str());
        }
        return path;
    }();
    roomTone = StartFeedingMicrophone(room);
    frame = new parlaroFrm(nullptr);
    frame->Show();
    PumpEventsUntil([this] { return frame->IsShownOnScreen(); });
}

void ControllerTest::TearDown() {
    if (roomTone > 0) Finish(roomTone, SIGTERM);
    // A test that ends in the middle of a recording leaves no device open.
    if (microphone_stat || microphone_asap_stat) CloseMicrophone();
    microphone_stat = false;
    microphone_asap_stat = false;
    frame->Destroy();
    // Destroy only schedules a top-level window for deletion; the event loop must run until the
    // list is empty.
    PumpEventsUntil([] { return wxTopLevelWindows.IsEmpty(); });
    folder.reset();
}

std::vector<std::string> ControllerTest::Click(int button) {
    if (CurrentState() != State::Idle) {
        int doubleClickMs = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC);
        if (doubleClickMs <= 0) doubleClickMs = 500;
        // With a double-click time of 400 ms, a click 100 ms into the recording sleeps for 350 ms
        // more.
        const wxLongLong since = wxGetLocalTimeMillis() - recordingStartedAt;
        if (since < doubleClickMs + 50) wxMilliSleep((doubleClickMs + 50 - since).ToLong());
    }
    return ClickNow(button);
}

std::vector<std::string> ControllerTest::ClickNow(int button) {
    const bool wasIdle = CurrentState() == State::Idle;
    // The hook registered last is asked first and its answer ends the search, so these boxes land
    // in log and not in lastBoxes; they are copied over below.
    MessageBoxLog log;
    wxWindow* control = frame->FindWindow(button);
    wxCommandEvent click(wxEVT_BUTTON, button);
    click.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(click);
    // What the click started goes on from the event loop, to its end.
    EXPECT_TRUE(PumpEventsUntil([this] { return !frame->busy(); }, std::chrono::minutes(1)))
        << "the window was still busy after a minute";
    lastBoxes.boxes = log.boxes;
    if (wasIdle && CurrentState() != State::Idle) recordingStartedAt = wxGetLocalTimeMillis();
    return log.Messages();
}

// SetSelection sends no selection event, so handlers waiting for one do not run.
void ControllerTest::Select(int entry) {
    auto* selector = dynamic_cast<wxComboBox*>(frame->FindWindow(parlaroFrm::ID_WXCOMBOBOX1));
    selector->SetSelection(entry);
}

// Idle takes no click and is only checked. A failed ASSERT leaves this function alone; the calling
// test goes on.
void ControllerTest::EnterState(State state) {
    if (state == State::InstantRecording) {
        ASSERT_EQ(Click(kInstantButton), std::vector<std::string>{});
    } else if (state == State::PresetRecording) {
        ASSERT_EQ(Click(kRecordPresetButton), std::vector<std::string>{});
    }
    ASSERT_EQ(CurrentState(), state);
}

State ControllerTest::CurrentState() {
    EXPECT_FALSE(microphone_stat && microphone_asap_stat) << "both recording flags are set";
    if (microphone_asap_stat) return State::InstantRecording;
    if (microphone_stat) return State::PresetRecording;
    return State::Idle;
}

wxString ControllerTest::Label() const {
    return dynamic_cast<wxStaticText*>(frame->FindWindow(parlaroFrm::ID_WXSTATICTEXT1))->GetLabel();
}

void ControllerTest::StorePreset(const std::string& name, double frequency, double seconds) {
    WriteTone(name, 16000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, seconds, frequency);
}

void SmallDiskTest::SetUp() {
    // The skip returns while disk is still empty, which tells TearDown that there is nothing to
    // undo.
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
    ControllerTest::SetUp();
    disk = std::filesystem::absolute("disk");
    std::filesystem::create_directory(disk);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    std::filesystem::current_path(disk);
    for (const char* chime : {"tone_chime1.wav", "tone_chime2.wav"}) {
        std::filesystem::copy_file(disk.parent_path() / chime, chime);
    }
}

void SmallDiskTest::TearDown() {
    if (disk.empty()) return;
    ControllerTest::TearDown();  // leaves the disk before unmounting it
    umount2(disk.c_str(), MNT_DETACH);
}

void SmallDiskTest::LeaveRoom(off_t room) {
    std::FILE* filler = std::fopen("filler", "wb");
    ASSERT_NE(filler, nullptr);
    const std::vector<char> block(4096, 'x');
    // A short write is the sign that the disk is full.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    std::fclose(filler);
    // The size is read back from the file, since stdio may have accepted bytes that never reached
    // the disk.
    const auto full = static_cast<off_t>(std::filesystem::file_size("filler"));
    ASSERT_GE(full, room);
    ASSERT_EQ(truncate("filler", full - room), 0) << std::strerror(errno);
}

// Dividing by the squared count makes the result independent of length: over whole cycles, a sine
// of amplitude 0.5 gives about 0.25 * 0.25 = 0.0625.
double ToneLevel(const std::vector<float>& samples, int rate, double frequency) {
    if (samples.empty()) return 0;
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double previous = 0, before = 0;
    for (float sample : samples) {
        const double current = sample + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    return power / (static_cast<double>(samples.size()) * samples.size());
}
