// For the fault tests: a sound server of a test's own that it may break, a
// helper process to run the recorder or player against it, and a check that
// a recording on disk is whole.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace media_test {

// A private PulseAudio, made like the test desktop's but with only the
// modules in `setup` (lines of a server script). Breaking it (unloading
// modules, killing it) touches no other test.
class PrivateSoundServer {
public:
    // `socket`: where its clients find it (empty: in a folder of its own).
    explicit PrivateSoundServer(const std::string& setup, const std::string& socket = "");
    ~PrivateSoundServer();
    bool running() const { return pid_ > 0; }
    // PULSE_SERVER for clients of this server.
    std::string address() const { return "unix:" + socket_; }
    // Runs pactl against this server; its output goes to `stdout_path`.
    int Pactl(const std::vector<std::string>& args, const std::string& stdout_path = "");
    // The index of the first loaded module named `name`, or -1.
    int ModuleIndex(const std::string& name);
    // How much sound of the playback stream of process `pid` it holds, in
    // the stream's buffer and in the sink's, in seconds, as `pactl list
    // sink-inputs` tells it (-1: no such stream).
    double HeldSeconds(pid_t pid);
    // Null sinks hand out audio in 2 s blocks unless their monitors are
    // recorded with a short latency: keeps `sinks`' monitors recorded while
    // the server runs, and restarts the sinks so that they pick the short
    // latency up.
    void KeepSinksPrompt(const std::vector<std::string>& sinks);
    void KillHard();  // SIGKILL, as a crash would end it
    // Starts it again at the same address (after KillHard).
    void Restart();

private:
    void Launch();
    std::string folder_;
    std::string socket_;
    pid_t pid_ = -1;
};

// The devices of the test desktop: a "speaker" null sink, and a microphone
// "mic" that hears whatever is played into the "micfeed" null sink.
extern const char kDesktopDevices[];

// A TCP port on 127.0.0.1 that nobody listens on just now.
int FreePort();

// Two private servers on 127.0.0.1, as a desktop whose sound goes to another
// room's machine: `far` plays to its "speaker" null sink, and `near`'s
// default sink is a network tunnel (module-tunnel-sink-new) to it; `near`
// has a speaker of its own too, the null sink "local".
struct TunnelledServers {
    TunnelledServers();
    bool running() const { return far->running() && near->running(); }
    std::unique_ptr<PrivateSoundServer> far;
    std::unique_ptr<PrivateSoundServer> near;
};

// A helper process (fault_helper) talking to `server_address` (empty: the
// test desktop's server), its output in `output_path`.
pid_t StartHelper(const std::vector<std::string>& args, const std::string& server_address,
                  const std::string& output_path);
// Waits until the helper's output has a line starting with one of `starts`;
// returns that line, or "" when the helper ended or 10 s went by first.
std::string WaitForLine(const std::string& output_path, const std::vector<std::string>& starts);
// Waits for a helper to end, at most `seconds`: returns true and its exit
// status, or kills it and returns false (a hang).
bool WaitForExit(pid_t pid, int seconds, int* status);

// Whole: libsndfile opens it, and the sizes in its RIFF header and data
// chunk agree with the file and with the frame count.
testing::AssertionResult IsCompleteWave(const std::string& path);

}  // namespace media_test
