// One connection to the sound server, run by a loop thread of its own
// (libpulse's threaded main loop). Every desktop sound server here speaks
// this protocol: PulseAudio itself, and PipeWire through pipewire-pulse.
//
// Lock rule: whoever touches the context, or a stream made on it, holds the
// loop's lock (a PulseConnection::Lock). Callbacks run on the loop thread
// with the lock already held; they never block, and wake waiters with
// Signal().
#pragma once

#include "parlaro/result.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace media {

class PulseConnection {
public:
    // Connects to the default server within a couple of seconds. Fails with
    // Failure::NoAudio saying why in plain words: no server, or one that
    // takes the connection and never answers.
    static parlaro::ResultWith<std::unique_ptr<PulseConnection>> Open(const char* client_name);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the loop's lock for its scope. Not to be taken inside a
    // callback, which holds it already.
    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held:
    pa_context* context() const { return context_; }
    // Whether the server is still there.
    bool Alive() const;
    // Waits until `done` holds or `deadline` passes, letting the loop run
    // meanwhile; returns `done()`. Callbacks that change what `done` reads
    // call Signal().
    bool WaitUntil(const std::function<bool()>& done,
                   std::chrono::steady_clock::time_point deadline);
    // Waits for an operation to end. Fails with Failure::NoAudio, in the
    // library's words, when it could not be started (null), or when it did
    // not end in time (it is then cancelled).
    parlaro::Result Finish(pa_operation* operation, std::chrono::steady_clock::time_point deadline);
    // Wakes whoever waits in WaitUntil or Finish.
    void Signal();

    // The library's own words for the context's last error.
    std::string LastError() const;

private:
    PulseConnection() = default;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace media
