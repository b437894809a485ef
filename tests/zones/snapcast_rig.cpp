// The rooms' paging rig: snapserver and snapclients on 127.0.0.1.
#include "snapcast_rig.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio_rig.h"
#include "fault_rig.h"

namespace zones_test {

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 50 ms. The last look after the deadline counts a condition that came true during the
// final sleep. The time `done` itself takes is not cut short, so the wait can run somewhat past
// `bound`.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace

// The steps follow what each part needs: the ports go into the mixer's arguments and the
// configuration, the mixer's pipes must exist before snapserver opens them, and the clients need
// the server's port. A rig whose rooms are not ready in time does not throw; running_ stays false,
// so a test has to check running() first.
SnapcastRig::SnapcastRig(int rooms, bool assign) {
    char pattern[] = "/tmp/parlaro-zones-XXXXXX";
    folder_ = mkdtemp(pattern);
    // The page lock lives in the runtime folder, the mixer in the rooms'
    // folder: both this rig's own.
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    // The 1 overwrites what an earlier rig in the same process has set.
    setenv("PARLARO_ROOMS_FOLDER", folder_.c_str(), 1);
    control_port_ = media_test::FreePort();
    // Nothing is bound to the control port yet, so the same number could come up again; it is
    // drawn until the two differ.
    do stream_port_ = media_test::FreePort();
    while (stream_port_ == control_port_);
    constexpr int kStreams = 3;
    std::vector<std::string> mixer = {ZONES_ROOMS_MIX, folder_, std::to_string(kStreams)};
    // The control port is the mixer's optional last argument, with which it can reach the server
    // and move rooms.
    if (assign) mixer.push_back(std::to_string(control_port_));
    mixer_ = media_test::Start(mixer);
    // As scripts/rooms/setup-sender.sh writes it.
    std::ofstream conf(folder_ + "/snapserver.conf");
    conf << "[server]\ndatadir = " << folder_ << "\n[http]\nenabled = false\n"
         << "[tcp]\nenabled = true\nbind_to_address = 127.0.0.1\nport = " << control_port_
         << "\n[stream]\nbind_to_address = 127.0.0.1\nport = " << stream_port_ << "\n"
         << "source = pipe://" << folder_ << "/room_0?name=unassigned&mode=read\n";
    // Counting starts at 1 because room_0 is already listed above, under the name "unassigned".
    for (int number = 1; number <= kStreams; ++number) {
        conf << "source = pipe://" << folder_ << "/room_" << number << "?name=room_" << number
             << "&mode=read\n";
    }
    conf << "[logging]\nsink = stderr\nfilter = *:error\n";
    // Closing flushes the text to disk before snapserver is started on the file.
    conf.close();
    // The mixer makes the pipes that snapserver reads.
    WaitFor([&] { return std::filesystem::exists(folder_ + "/control"); }, std::chrono::seconds(5));
    server_ = media_test::Start({"snapserver", "-c", folder_ + "/snapserver.conf"});
    for (int number = 1; number <= rooms; ++number) StartRoom(number);
    running_ = WaitFor(
        [&] {
            int ready = 0;
            for (const zones::Room& room : Rooms()) {
                // rfind with position 0 matches only at the start: "room_2" counts as placed,
                // "unassigned" does not. Without `assign` any stream will do.
                const bool placed = !assign || room.stream.rfind("room_", 0) == 0;
                ready += room.connected && placed ? 1 : 0;
            }
            return ready == rooms;
        },
        std::chrono::seconds(15));
}

// The processes go before the folder, since they work with the pipes and files in it. A pid of -1
// marks a server already ended by StopServer.
SnapcastRig::~SnapcastRig() {
    for (const auto& [number, pid] : rooms_) media_test::Finish(pid, SIGKILL);
    if (server_ > 0) media_test::Finish(server_, SIGKILL);
    if (mixer_ > 0) media_test::Finish(mixer_, SIGKILL);
    std::filesystem::remove_all(folder_);
}

// All clients run on one machine, so each gets a host ID of its own; otherwise the server could
// not tell them apart. The tests find the rooms by these same names.
void SnapcastRig::StartRoom(int number) {
    rooms_[number] = media_test::Start(
        {"snapclient", "--host", "127.0.0.1", "--port", std::to_string(stream_port_), "--hostID",
         "room" + std::to_string(number), "--player", "file:filename=null", "--logsink", "null"});
}

// Each call makes a new connection and drops the error, so a failed listing looks the same to
// callers as one without rooms.
std::vector<zones::Room> SnapcastRig::Rooms() {
    zones::SnapcastControl control(control_port_);
    return control.Rooms(Clock::now() + std::chrono::seconds(2)).value;
}

std::map<std::string, std::string> SnapcastRig::Streams() {
    std::map<std::string, std::string> streams;
    for (const zones::Room& room : Rooms()) streams[room.name] = room.stream;
    return streams;
}

// An empty string means that the room is not in the listing.
std::string SnapcastRig::GroupOf(const std::string& room) {
    for (const zones::Room& listed : Rooms()) {
        if (listed.name == room) return listed.group;
    }
    return "";
}

// Sends "status" and gathers the reply up to its newline, which is left out. Each recv waits at
// most 2 s, so a silent mixer cannot hang the test; if the connection or the sending fails, the
// result is empty.
std::string SnapcastRig::Paging() {
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, mixer_socket().c_str(), sizeof address.sun_path - 1);
    std::string answer;
    timeval wait = {2, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(connection, "status\n", 7, MSG_NOSIGNAL) == 7) {
        char c;
        while (recv(connection, &c, 1, 0) == 1 && c != '\n') answer += c;
    }
    close(connection);
    return answer;
}

// at() throws for a room that was never started or is already stopped. Erasing the entry keeps the
// destructor from killing a pid that may belong to another process by then.
void SnapcastRig::StopRoom(int number) {
    media_test::Finish(rooms_.at(number), SIGKILL);
    rooms_.erase(number);
}

void SnapcastRig::StopServer() {
    media_test::Finish(server_, SIGKILL);
    server_ = -1;
}

}  // namespace zones_test
