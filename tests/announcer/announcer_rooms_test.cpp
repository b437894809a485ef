// announcer_rooms_test.cpp: the announcer paging chosen rooms through the
// sender's mixer and a real snapserver with three rooms' players: only the
// chosen rooms are paged while it plays, no room is paged afterwards, and
// the operator is told which room missed it, or that the announcement went
// to all rooms.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <set>
#include <thread>

#include "../zones/snapcast_rig.h"
#include "announcer/announcer.h"
#include "audio_rig.h"
#include "event_loop_listener.h"
#include "folder/folder_guard.h"
#include "folder/room_choice.h"
#include "zones/room_pages.h"

namespace {

using namespace media_test;
using announcer::Announcer;
// Stands in for the window; while the announcer waits, writes down what
// the mixer pages.
class WatchingListener : public EventLoopListener {
public:
    // The listener keeps a reference, so the rig must outlive it; the fixture below declares the
    // rig first for that reason.
    explicit WatchingListener(zones_test::SnapcastRig& rig) : rig_(rig) {}
    std::vector<std::string> boxes;
    std::set<std::string> seenWhilePlaying;

    void ShowStatus(const std::string&) override {}
    void ShowMessage(const std::string& text) override { boxes.push_back(text); }
    void WhileBusy(Announcer&) override {
        // Samples the mixer on every twentieth busy turn, first on turn 20. The set folds equal
        // samples together, so a test can demand that one single state was seen throughout.
        if (++calls_ % 20 == 0) seenWhilePlaying.insert(rig_.Paging());
    }
    int SelectedPreset() override { return 0; }
    int DoubleClickMs() override { return 100; }

private:
    zones_test::SnapcastRig& rig_;
    int calls_ = 0;
};

class AnnouncerRoomsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.running());
        setenv("PARLARO_ROOMS_CONTROL_PORT", std::to_string(rig.control_port()).c_str(), 1);
        // The sender's pages output, as setup-sender.sh loads it.
        ASSERT_EQ(
            RunProgram({"pactl", "load-module", "module-null-sink", "sink_name=parlaro_pages"},
                       "/dev/null"),
            0);
        // The scratch folder must exist before the tones are written, since their names are
        // relative. The announcer comes last and finds both chimes and preset 0 in place.
        folder = std::make_unique<ScratchFolder>("announcer-rooms");
        folder::RememberWorkingFolder();
        const int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        WriteTone("tone_chime1.wav", 44100, 1, format, 0.3, 880);
        WriteTone("tone_chime2.wav", 44100, 1, format, 0.3, 1320);
        WriteTone("0_preset.wav", 16000, 1, format, 1.0, 500);
        subject = std::make_unique<Announcer>(listener, "tone_chime1.wav", "tone_chime2.wav");
    }
    void TearDown() override {
        // The announcer goes before the folder that holds the sounds it plays.
        subject.reset();
        folder.reset();
        // By its index: the desktop's own speaker is a null sink too.
        if (!pagesModule.empty()) RunProgram({"pactl", "unload-module", pagesModule}, "/dev/null");
    }

    // How long until the mixer pages no room; -1 s when not within 3 s.
    double SecondsUntilNothingPaged() {
        // Asks every 20 ms. The bare word "paging", with no stream after it, is the rig's text for
        // no paged room.
        const auto started = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - started < std::chrono::seconds(3)) {
            if (rig.Paging() == "paging") {
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                    .count();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    // Members are destroyed in reverse order, so the listener and the announcer are gone before
    // the rig they depend on.
    zones_test::SnapcastRig rig{3};
    WatchingListener listener{rig};
    std::unique_ptr<ScratchFolder> folder;
    std::unique_ptr<Announcer> subject;
    std::string pagesModule;
};

TEST_F(AnnouncerRoomsTest, PagesOnlyTheChosenRoomsAndEndsThePage) {
    ASSERT_TRUE(folder::ChooseRooms({"room1", "room2"}).ok());
    const std::map<std::string, std::string> streams = rig.Streams();
    subject->PlayPreset(0);
    listener.RunUntilIdle(*subject);
    // The streamed text is evaluated only when the expectation fails, so front() is not reached on
    // an empty list.
    EXPECT_TRUE(listener.boxes.empty()) << listener.boxes.front();
    // The expected text has the two stream names in string order, whichever room owns which, hence
    // min before max.
    const std::string paged = "paging " + std::min(streams.at("room1"), streams.at("room2")) + " " +
                              std::max(streams.at("room1"), streams.at("room2"));
    // Equality with a one-element set fails on a single sample of another state, and also when the
    // play was too short for any sample.
    EXPECT_EQ(listener.seenWhilePlaying, std::set<std::string>{paged});
    EXPECT_GE(SecondsUntilNothingPaged(), 0) << "the page outlived the announcement";
}

TEST_F(AnnouncerRoomsTest, EveryRoomChosenPagesNoRoomAlone) {
    // An empty choice stands for all rooms, so the mixer is expected to page no stream by itself
    // during the play.
    ASSERT_TRUE(folder::ChooseRooms({}).ok());
    subject->PlayPreset(0);
    listener.RunUntilIdle(*subject);
    EXPECT_TRUE(listener.boxes.empty());
    EXPECT_EQ(listener.seenWhilePlaying, std::set<std::string>{"paging"});
}

TEST_F(AnnouncerRoomsTest, TellsTheOperatorWhichRoomMissedIt) {
    // The stream's name is read while all three rooms still run, before room 3 is stopped.
    const std::string room2 = rig.Streams().at("room2");
    rig.StopRoom(3);
    ASSERT_TRUE(folder::ChooseRooms({"room2", "room3"}).ok());
    subject->PlayPreset(0);
    listener.RunUntilIdle(*subject);
    EXPECT_EQ(listener.boxes,
              std::vector<std::string>{"These rooms did not hear the announcement: room3."});
    // Asks only that room 2 was paged at some sample; other samples may differ, unlike in the
    // first test.
    EXPECT_TRUE(listener.seenWhilePlaying.count("paging " + room2));
    EXPECT_GE(SecondsUntilNothingPaged(), 0);
}

TEST_F(AnnouncerRoomsTest, PlaysNothingWhenNoChosenRoomAnswers) {
    rig.StopRoom(3);
    // One chosen room is stopped and the other is a name the rest of these tests never use. The
    // box lists both in the order they were chosen.
    ASSERT_TRUE(folder::ChooseRooms({"room3", "cellar"}).ok());
    subject->PlayPreset(0);
    listener.RunUntilIdle(*subject);
    EXPECT_EQ(listener.boxes, std::vector<std::string>{"None of the chosen rooms answers (room3, "
                                                       "cellar): nothing was played."});
}

TEST_F(AnnouncerRoomsTest, GoesToAllRoomsWhenSnapcastDoesNotAnswer) {
    ASSERT_TRUE(folder::ChooseRooms({"room1"}).ok());
    rig.StopServer();
    // The capture starts before the play so that the beginning is not missed.
    SpeakerCapture speaker;
    subject->PlayPreset(0);
    listener.RunUntilIdle(*subject);
    const std::vector<float> heard = speaker.Stop();
    EXPECT_EQ(listener.boxes,
              std::vector<std::string>{
                  "Snapcast's server does not answer: the announcement went to all rooms."});
    EXPECT_GT(LoudRegion(heard, 0.05f).end, 0u) << "nothing was played on the default output";
}

}  // namespace
