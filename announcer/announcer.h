// announcer.h: what the program is for, in one place: recording an instant
// announcement and playing it back between the chimes, recording presets and
// playing them. The window's buttons, the command line, the session bus and
// timers all call it, so the busy rules are one set. No GUI in it: whoever
// drives it tells it what to show through a Listener.
//
// Threads: the GUI thread only, but for what blocks (paging the rooms and
// playing), which a worker thread does. No call waits: each wait is a state
// that a timer or the worker's outcome moves on, from the window's event
// loop, so the window's handlers return at once.
#ifndef PARLARO_ANNOUNCER_ANNOUNCER_H
#define PARLARO_ANNOUNCER_ANNOUNCER_H

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "announcer/rooms_paging.h"
#include "announcer/worker.h"
#include "folder/outcome.h"
#include "folder/preset.h"
#include "folder/request.h"
#include "media/saved_recording.h"
#include "parlaro/result.h"

namespace announcer {

// The texts of the status line.
inline constexpr char kStatusStart[] = " Click a button to start ";
inline constexpr char kStatusRecording[] = "Click to stop recording";
inline constexpr char kStatusFinished[] = "Recording finished..";
inline constexpr char kStatusPlaying[] = "Playing Back..      ";
inline constexpr char kStatusDone[] = "Done..                        ";

enum class State {
    Idle,
    RecordingInstant,  // the operator speaks an announcement that goes out when it ends
    RecordingPreset,   // the operator speaks a preset
    Saving,            // a recording ends: its last words, the disk, the preset copy
    Playing,           // an announcement goes out
};

// What the announcer needs from the window that shows it.
class Listener {
public:
    virtual ~Listener() = default;
    // Sets the status line and paints it at once.
    virtual void ShowStatus(const std::string& text) = 0;
    // Tells the operator something that needs an answer (a box).
    virtual void ShowMessage(const std::string& text) = 0;
    // Runs `task` on the GUI thread from its event loop, soon. Any thread
    // may call it (the worker hands its outcomes back through it).
    virtual void Post(std::function<void()> task) = 0;
    // Runs `task` on the GUI thread once `milliseconds` have passed. One
    // at a time: the announcer waits for one thing at once.
    virtual void After(int milliseconds, std::function<void()> task) = 0;
    // The preset selected now (from 0).
    virtual int SelectedPreset() = 0;
    // The desktop's double-click time, in milliseconds.
    virtual int DoubleClickMs() = 0;
};

// A call from outside the window: the command line, the session bus, a timer.
struct OutsideCall {
    // A preset to play or a stop; who asked, for the log ("command line",
    // "bus", ...); and when the caller stops waiting (none: the wait counts
    // from the call).
    folder::Request request;
    // A caller that cannot wait long (the bus) hears back as the
    // announcement starts; the others once it has been heard.
    bool answerAtStart = false;
    // Runs once on the GUI thread with the outcome.
    std::function<void(const folder::Outcome&)> reply;
    // Whether the caller has hung up; none: it never does.
    std::function<bool()> gone;
    // Told as the call is taken, just before it is carried out.
    std::function<void()> taken;
};

class Announcer {
public:
    using Clock = std::chrono::steady_clock;

    // How long a call from outside waits (folder/request.h).
    static constexpr std::chrono::seconds kOutsideWait = folder::kOutsideWait;

    Announcer(Listener& listener, std::string first_chime, std::string second_chime,
              std::chrono::milliseconds outside_wait = kOutsideWait);
    // Stops what still goes out and waits for the worker.
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

    State state() const;
    // Saving or playing, from the click until the last step: every other
    // request is dropped meanwhile.
    bool busy() const { return busy_ != State::Idle; }

    // The operations behind the buttons. Each tells the operator through the
    // listener, as a box, why it did nothing.

    // Starts recording an instant announcement (refused during a preset recording).
    void StartInstant();
    // Ends it and plays it between the chimes (busy until it has been heard).
    void StopInstant();
    // Starts recording a preset (refused during an instant recording).
    void StartPresetRecording();
    // Ends it and stores it in the preset selected at that moment.
    void StopPresetRecording();
    // Plays preset `preset` (from 0) between the chimes.
    void PlayPreset(int preset);
    // Stops the announcement going out, the closing chime too; a recording
    // goes on.
    void StopWhatGoesOut();
    // The program ends: what goes out stops at once, the waiting calls are
    // refused saying `why`, and the step under way ends, waiting for no more
    // than the sound's stop; it tells the log and its caller, but no box.
    // Every later call is refused.
    void Close(const std::string& why);

    // A call from outside. It never cuts into the operator's recording or an
    // announcement going out, its closing chime included: it waits until the
    // announcer is idle and the sound has ended, for up to kOutsideWait, and
    // is then carried out or refused. Its failures go
    // back to the caller, never to a box; the status line shows what goes
    // out. A stop is done at once: it stops an announcement going out (a
    // recording goes on) and refuses the calls still waiting.
    void Call(OutsideCall call);
    // Carries out the calls that waited, once idle, and refuses those that
    // waited too long. The window calls it now and then from its event loop.
    void ServeOutsideCalls();
    bool HasWaitingCalls() const { return !waiting_.empty(); }
    // Refuses every waiting call, saying `why` (the program ends).
    void RefuseOutsideCalls(const std::string& why);

private:
    // A recording just saved, held open so that it reads exactly what was
    // saved, and a remark still worth telling once it has been used.
    struct SavedRecording {
        media::SavedRecording recording;
        std::string note;
    };
    struct WaitingCall {
        OutsideCall call;
        Clock::time_point deadline;
        Clock::time_point arrived;
    };
    // The call from outside being carried out: what would be a box for the
    // operator goes to its answer.
    struct CarriedCall {
        OutsideCall call;
        std::string told;
        bool replied = false;
    };
    // The announcement going out: its message, and what is told of it.
    struct GoingOut {
        std::string message;  // the file played
        // An instant announcement's recording, held open until it has gone out.
        std::optional<SavedRecording> instant;
        std::string pageNote;
    };

    // The steps after a stop click: the last words are waited for, the
    // recording saved, and the instant one played half a second later.
    void SaveInstant();
    void PlayInstant();
    void StorePreset();
    bool TooSoonToStop();
    parlaro::Result WorkingFolderIsThere();
    void StartRecording(bool& recording);
    std::optional<SavedRecording> StopRecording(bool& recording, const std::string& whatIsLost);
    // Starts preset `preset` going out; fails (told) when it cannot.
    parlaro::Result PlayStoredPreset(int preset);
    // `announcement` goes out: the worker pages the rooms, then plays it;
    // Paged and Played go on from each on the GUI thread.
    void GoOut(GoingOut announcement);
    void Paged(const parlaro::Result& page);
    void Played(const parlaro::Result& played);
    // The busy step has ended, as `played` says; the boxes it told are shown.
    void EndStep(const parlaro::Result& played = parlaro::Result{});
    // Goes on with `next` once `milliseconds` have passed.
    void Then(int milliseconds, void (Announcer::*next)());
    // Shows the boxes told so far, once the step that told them is over.
    void ShowBoxes();
    // Tells the operator, or the caller from outside, of a failure, and logs it.
    void Tell(const std::string& text);
    // Tells without logging: the log has it already.
    void Inform(const std::string& text);
    void Carry(OutsideCall call);
    // Answers the call carried out, as `played` says.
    void Answer(const parlaro::Result& played);
    void Refuse(const OutsideCall& call, const std::string& why);
    // The call's announcement, for the log.
    static std::string Asked(const OutsideCall& call);
    // Logs how an announcement that went out ended and tells what is to be
    // told of it: `pageNote`, then `couldNotPlay` and the failure, or the
    // notes of a play that went out.
    void TellHowItWent(const parlaro::Result& played, const std::string& pageNote,
                       const std::string& couldNotPlay,
                       const std::vector<std::string>& notesIfPlayed);
    // Once the message has been heard: the paged rooms go back to their
    // music when the sender has mixed the whole announcement.
    void EndPage(const std::string& message, const parlaro::Result& played);

    Listener& listener_;
    const std::string firstChime_;
    const std::string secondChime_;
    const std::chrono::milliseconds outsideWait_;
    State busy_ = State::Idle;
    // Read by the worker while it pages and plays.
    std::atomic<bool> stopRequested_{false};
    bool closed_ = false;
    Clock::time_point recordingStartedAt_;
    // The boxes told during a step, shown once it has ended: an open box is
    // then no step, and calls are carried out meanwhile.
    std::deque<std::string> boxes_;
    std::optional<CarriedCall> carried_;
    std::optional<GoingOut> goingOut_;
    std::deque<WaitingCall> waiting_;
    // For the log: who asked for what runs now, and what it is.
    std::string caller_ = "window";
    std::string doing_;
    // Paged by the worker, its page ended on the GUI thread once played.
    RoomsPaging rooms_;
    // What the listener runs later checks that the announcer is still there.
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Worker worker_;
};

// A sentence from the media layer or a helper, ended with a full stop.
std::string Sentence(const std::string& text);

}  // namespace announcer

#endif  // PARLARO_ANNOUNCER_ANNOUNCER_H
