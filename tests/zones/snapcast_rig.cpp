// The rooms' paging rig: snapserver and snapclients on 127.0.0.1.
#include "snapcast_rig.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio_rig.h"
#include "fault_rig.h"

namespace zones_test {

namespace {

using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace

SnapcastRig::SnapcastRig(int rooms) {
    char pattern[] = "/tmp/parlaro-zones-XXXXXX";
    folder_ = mkdtemp(pattern);
    // The page lock lives in the runtime folder: this rig's own.
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    control_port_ = media_test::FreePort();
    do stream_port_ = media_test::FreePort();
    while (stream_port_ == control_port_);
    // As scripts/rooms/setup-sender.sh writes it, but for pipes snapserver
    // makes itself and no one writes (it plays silence).
    std::ofstream(folder_ + "/snapserver.conf")
        << "[server]\ndatadir = " << folder_ << "\n[http]\nenabled = false\n"
        << "[tcp]\nenabled = true\nbind_to_address = 127.0.0.1\nport = " << control_port_
        << "\n[stream]\nbind_to_address = 127.0.0.1\nport = " << stream_port_ << "\n"
        << "source = pipe://" << folder_ << "/fifo?name=music&mode=create\n"
        << "source = pipe://" << folder_ << "/pages?name=pages&mode=create\n"
        << "[logging]\nsink = stderr\nfilter = *:error\n";
    server_ = media_test::Start({"snapserver", "-c", folder_ + "/snapserver.conf"});
    for (int number = 1; number <= rooms; ++number) StartRoom(number);
    running_ = WaitFor(
        [&] {
            int connected = 0;
            for (const zones::Room& room : Rooms()) connected += room.connected ? 1 : 0;
            return connected == rooms;
        },
        std::chrono::seconds(15));
}

SnapcastRig::~SnapcastRig() {
    for (const auto& [number, pid] : rooms_) media_test::Finish(pid, SIGKILL);
    if (server_ > 0) media_test::Finish(server_, SIGKILL);
    std::filesystem::remove_all(folder_);
}

void SnapcastRig::StartRoom(int number) {
    rooms_[number] = media_test::Start(
        {"snapclient", "--host", "127.0.0.1", "--port", std::to_string(stream_port_), "--hostID",
         "room" + std::to_string(number), "--player", "file:filename=null", "--logsink", "null"});
}

std::vector<zones::Room> SnapcastRig::Rooms() {
    zones::SnapcastControl control(control_port_);
    return control.Rooms(Clock::now() + std::chrono::seconds(2)).value;
}

std::map<std::string, std::string> SnapcastRig::Streams() {
    std::map<std::string, std::string> streams;
    for (const zones::Room& room : Rooms()) streams[room.name] = room.stream;
    return streams;
}

std::string SnapcastRig::GroupOf(const std::string& room) {
    for (const zones::Room& listed : Rooms()) {
        if (listed.name == room) return listed.group;
    }
    return "";
}

void SnapcastRig::StopRoom(int number) {
    media_test::Finish(rooms_.at(number), SIGKILL);
    rooms_.erase(number);
}

void SnapcastRig::StopServer() {
    media_test::Finish(server_, SIGKILL);
    server_ = -1;
}

}  // namespace zones_test
