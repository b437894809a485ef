// controller_support.h: a shown main window in a scratch working folder with
// two chimes, clicks on its buttons, and a record of the message boxes that
// the clicks bring up (answered with OK, never shown).
#ifndef PARLARO_TESTS_CONTROLLER_SUPPORT_H
#define PARLARO_TESTS_CONTROLLER_SUPPORT_H

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio_rig.h"
#include "microphone/microphone.h"
#include "parlaroFrm.h"

enum ButtonId {
    kInstantButton = parlaroFrm::ID_WXBITMAPBUTTON3,
    kRecordPresetButton = parlaroFrm::ID_WXBITMAPBUTTON2,
    kPlayPresetButton = parlaroFrm::ID_WXBITMAPBUTTON1,
};

enum class State { Idle, InstantRecording, PresetRecording };

// The chimes are pure tones of their own pitch, so a capture tells them apart.
constexpr double kFirstChimeHz = 880;
constexpr double kSecondChimeHz = 1320;
constexpr double kChimeSeconds = 0.3;

struct MessageBox {
    wxString caption;
    wxString message;
    long style;
};

// Records every message box shown while it lives and answers it with OK.
class MessageBoxLog : public wxModalDialogHook {
public:
    MessageBoxLog() { Register(); }
    ~MessageBoxLog() override { Unregister(); }
    std::vector<MessageBox> boxes;

    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const MessageBox& box : boxes) texts.push_back(box.message.ToStdString());
        return texts;
    }

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        if (!box) {
            ADD_FAILURE() << "an unexpected dialog: " << dialog->GetTitle();
            return wxID_CANCEL;
        }
        boxes.push_back({box->GetCaption(), box->GetMessage(), box->GetMessageDialogStyle()});
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

class ControllerTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Clicks a button the way the toolkit delivers a click and runs the event
    // loop until what it started has ended; returns the texts of the message
    // boxes it brought up. A click that may stop a recording
    // comes, as an operator's would, after the desktop's double-click time.
    std::vector<std::string> Click(int button);
    // The same click at once, however soon after the recording's start.
    std::vector<std::string> ClickNow(int button);
    void Select(int entry);
    void EnterState(State state);
    static State CurrentState();
    wxString Label() const;
    // Writes a preset file holding a tone of `frequency` Hz.
    static void StorePreset(const std::string& name, double frequency, double seconds = 0.5);

    std::unique_ptr<media_test::ScratchFolder> folder;
    wxLongLong recordingStartedAt;
    pid_t roomTone = -1;
    parlaroFrm* frame = nullptr;
    MessageBoxLog lastBoxes;
};

// The working folder on a small file system of its own (a 1 MiB tmpfs) with
// the two chimes, which a test can fill up or make read-only. Mounting needs
// root, as the test desktop runs; elsewhere the test is skipped.
class SmallDiskTest : public ControllerTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Fills the disk with a filler file, then gives back `room` bytes.
    static void LeaveRoom(off_t room);

    std::filesystem::path disk;
};

// How loud a pure tone of `frequency` Hz is in `samples` (Goertzel power per
// sample, 0 for silence).
double ToneLevel(const std::vector<float>& samples, int rate, double frequency);

#endif  // PARLARO_TESTS_CONTROLLER_SUPPORT_H
