// Asks the sound server what SDL cannot tell: what kind of sink the sound
// goes to (to size the output buffer) and how long sound just handed to the
// server takes until it is heard at that sink.
#pragma once

#include <chrono>
#include <memory>

namespace media {

// The default sink, as far as the server says (nothing known when it does
// not answer within a fraction of a second).
struct SinkTraits {
    bool known = false;
    bool remote = false;  // a network sink (e.g. a tunnel to another server)
    // The sound goes into a pipe that another program reads by its own clock
    // (e.g. a network audio engine): it has no sound of its own to spare.
    bool feeds_pipe = false;
    // What the sink itself adds, when that is fixed (e.g. a Bluetooth
    // headset); 0 for a sink that takes whatever latency its streams ask
    // for (a sound card, a null sink), whose figure while idle is its most.
    double latency_seconds = 0.0;
};
SinkTraits DefaultSinkTraits();

// Follows the server's default output for as long as it lives: the server
// tells it of every change, so that asking costs nothing. Unknown until the
// server has answered, and once it has gone away.
class DefaultSinkWatch {
public:
    DefaultSinkWatch();  // connects; a failure only leaves the traits unknown
    ~DefaultSinkWatch();
    DefaultSinkWatch(const DefaultSinkWatch&) = delete;
    DefaultSinkWatch& operator=(const DefaultSinkWatch&) = delete;

    SinkTraits Current() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A connection to the sound server kept for the length of one wait, so that
// the question at its end costs one round trip.
class PlaybackLatency {
public:
    PlaybackLatency();  // connects; a failure only makes Seconds() unknown
    ~PlaybackLatency();
    PlaybackLatency(const PlaybackLatency&) = delete;
    PlaybackLatency& operator=(const PlaybackLatency&) = delete;

    // How long the sound this process last handed to the server takes until
    // it is heard, as of `measured_at`: the stream's buffer plus the sink's
    // latency. Negative when the server does not say. Through a tunnel sink
    // (module-tunnel-sink-new of PulseAudio 16.1) it includes the far
    // server's latency too: the wait was seen to end within 15 ms of the far
    // sink playing the last sample, once both servers ran at their usual
    // raised priority (with both starved, up to 30 ms short).
    double Seconds(std::chrono::steady_clock::time_point* measured_at);

    struct Connection;

private:
    std::unique_ptr<Connection> connection_;
};

}  // namespace media
