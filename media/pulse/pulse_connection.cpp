// One connection to the sound server on a loop thread of its own.
#include "pulse_connection.h"

#include <algorithm>
#include <string>

namespace media {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a busy local server or one across a LAN; a server that
// takes the connection and then says nothing for this long is taken for
// hung (it would otherwise keep the caller waiting for ever).
constexpr auto kConnectBound = std::chrono::seconds(2);

constexpr char kNoServer[] =
    "No sound server is running, so no sound can be played or recorded. "
    "Check that the sound system is running.";
constexpr char kSilentServer[] =
    "The sound server does not answer, so no sound can be played or recorded. "
    "Check that the sound system is running.";

// FAILED and TERMINATED count as settled just as READY does, so a refused connection ends the wait
// in Open at once instead of using up the whole bound.
bool Connecting(pa_context_state_t state) {
    return state == PA_CONTEXT_UNCONNECTED || state == PA_CONTEXT_CONNECTING ||
           state == PA_CONTEXT_AUTHORIZING || state == PA_CONTEXT_SETTING_NAME;
}

}  // namespace

// An early return needs no cleanup of its own: `made` goes out of scope and the destructor takes
// down whatever exists so far, testing each pointer for null.
parlaro::ResultWith<std::unique_ptr<PulseConnection>> PulseConnection::Open(
    const char* client_name) {
    std::unique_ptr<PulseConnection> made(new PulseConnection);
    made->loop_ = pa_threaded_mainloop_new();
    if (made->loop_ == nullptr)
        return parlaro::Result::Failed(parlaro::Failure::NoAudio, kNoServer);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, client_name);
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "parlaro");
    made->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(made->loop_),
                                                  client_name, properties);
    // The context holds its own copy of the properties, so ours is freed before the null check, on
    // both paths.
    pa_proplist_free(properties);
    if (made->context_ == nullptr)
        return parlaro::Result::Failed(parlaro::Failure::NoAudio, kNoServer);
    // Set before the loop thread starts, while no lock is needed yet. Its signal is what makes the
    // WaitUntil below look at the state again.
    pa_context_set_state_callback(
        made->context_,
        [](pa_context*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        made->loop_);
    if (pa_threaded_mainloop_start(made->loop_) < 0) {
        return parlaro::Result::Failed(parlaro::Failure::NoAudio, kNoServer);
    }
    // Declared after `made`, so an early return unlocks first and destroys the connection second;
    // the destructor stops the loop, which must not happen with the lock held.
    Lock lock(*made);
    // No autospawn: a desktop runs its server itself, and a server started
    // by us would play to nobody.
    if (pa_context_connect(made->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return parlaro::Result::Failed(parlaro::Failure::NoAudio, kNoServer);
    }
    PulseConnection* self = made.get();
    const bool settled =
        made->WaitUntil([self] { return !Connecting(pa_context_get_state(self->context_)); },
                        Clock::now() + kConnectBound);
    if (!settled) return parlaro::Result::Failed(parlaro::Failure::NoAudio, kSilentServer);
    // Settled but not READY: the attempt ended in failure, unlike the silence handled just above.
    if (!made->Alive()) return parlaro::Result::Failed(parlaro::Failure::NoAudio, kNoServer);
    return made;
}

// Stopping joins the loop thread, so the context can then be touched without the lock. The context
// goes before the loop whose API it uses.
PulseConnection::~PulseConnection() {
    if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
        // Disconnecting changes the state, which would otherwise call back once more.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

PulseConnection::Lock::Lock(PulseConnection& connection) : loop_(connection.loop_) {
    pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() {
    pa_threaded_mainloop_unlock(loop_);
}

bool PulseConnection::Alive() const {
    return pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// The wait gives up the lock while it sleeps, so callbacks can run and change what `done` reads. A
// wake-up may be meant for something else, hence the loop.
bool PulseConnection::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
    if (done()) return true;
    // The loop has no timed wait: a timer on it signals at the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    // The timer runs on libpulse's clock, so the time left is carried over, not the deadline
    // itself: 2 s left becomes its now plus 2,000,000 µs. A deadline already past gives 0, as a
    // negative count would turn into a huge unsigned one.
    pa_time_event* timer = pa_context_rttime_new(
        context_, pa_rtclock_now() + static_cast<pa_usec_t>(std::max<long long>(0, left.count())),
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    while (!done() && Clock::now() < deadline) pa_threaded_mainloop_wait(loop_);
    if (timer != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
    return done();
}

// Takes over the caller's reference to the operation. Success means only that it is no longer
// running; whether the server granted the request is for the operation's own callback to tell.
parlaro::Result PulseConnection::Finish(pa_operation* operation, Clock::time_point deadline) {
    if (operation == nullptr)
        return parlaro::Result::Failed(parlaro::Failure::NoAudio, LastError());
    pa_operation_set_state_callback(
        operation,
        [](pa_operation*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    const bool done =
        WaitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                  deadline);
    // Once cancelled, its callback can't arrive later and use data the caller has since given up.
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    if (!done)
        return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                       "the sound server did not answer in time");
    return parlaro::Result{};
}

void PulseConnection::Signal() {
    // The 0 means not waiting for a waiter to accept, which would block the loop thread when
    // called from a callback.
    pa_threaded_mainloop_signal(loop_, 0);
}

std::string PulseConnection::LastError() const {
    return pa_strerror(pa_context_errno(context_));
}

}  // namespace media
