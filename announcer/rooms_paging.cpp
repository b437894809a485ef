// rooms_paging.cpp: the chosen rooms, kept in the working folder, paged
// for one announcement.
#include "announcer/rooms_paging.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "media/player.h"
#include "media/recording_length.h"
#include "zones/room_assigner.h"
#include "zones/snapcast_control.h"

namespace announcer {

namespace {

using zones::Clock;

// Snapcast on this machine answers within milliseconds; a page waits this
// long for it before the announcement goes to every room instead.
constexpr auto kAskBound = std::chrono::milliseconds(500);
// How long the music under a page is lowered before the page's first sound.
constexpr auto kMusicDownFirst = std::chrono::milliseconds(150);
// How long a page waits for another program's page to end.
constexpr auto kTurnBound = std::chrono::seconds(30);

// The announcement's length: its files' own, from their headers; -1 ms
// when one of them cannot tell.
std::chrono::milliseconds Length(const std::vector<std::string>& parts) {
    double seconds = 0;
    for (const std::string& part : parts) {
        const parlaro::ResultWith<double> length = media::ReadSeconds(part);
        if (!length.ok()) return std::chrono::milliseconds(-1);
        seconds += length.value;
    }
    return std::chrono::milliseconds(std::lround(seconds * 1000));
}

}  // namespace

int RoomsControlPort() {
    const char* chosen = std::getenv("PARLARO_ROOMS_CONTROL_PORT");
    const int port = chosen != nullptr ? std::atoi(chosen) : 0;
    return port > 0 && port < 65536 ? port : zones::kControlPort;
}

std::vector<std::string> KnownRooms() {
    zones::SnapcastControl control(RoomsControlPort());
    const auto rooms = control.Rooms(Clock::now() + kAskBound);
    std::vector<std::string> names;
    for (const zones::Room& room : rooms.value) names.push_back(room.name);
    return names;
}

RoomsPaging::RoomsPaging() = default;

parlaro::Result RoomsPaging::Begin(const std::function<bool()>& keep_alive,
                                   const std::vector<std::string>& parts) {
    const parlaro::ResultWith<std::vector<std::string>> read = folder::ChosenRooms();
    // Every room rather than none: the operator asked for an announcement,
    // and a choice they cannot have meant is no reason to keep it back.
    if (!read.ok()) {
        std::string why = read.error;
        if (!why.empty() && why.back() != '.') why += '.';
        return parlaro::Result::Noted("The choice of rooms cannot be read: " + why +
                                      " The announcement went to all rooms.");
    }
    const std::vector<std::string>& chosen = read.value;
    if (chosen.empty()) return {};
    const std::string toAll =
        "Snapcast's server does not answer: the announcement went to all rooms.";
    zones::SnapcastControl control(RoomsControlPort());
    const auto rooms = control.Rooms(Clock::now() + kAskBound);
    // Another user's program may hold the port while snapserver is down: it
    // is not believed, and the operator learns why every room heard it.
    if (!rooms.ok() && control.AnsweredByOtherUser()) {
        return parlaro::Result::Noted(
            "Snapcast's port is held by another user's program: the announcement went to "
            "all rooms.");
    }
    if (!rooms.ok()) return parlaro::Result::Noted(toAll);

    // A room the sender has not given a stream of its own yet cannot be
    // paged alone: it is told as missed.
    std::vector<std::string> streams, missed;
    for (const std::string& name : chosen) {
        const auto room = std::find_if(rooms.value.begin(), rooms.value.end(),
                                       [&](const zones::Room& r) { return r.name == name; });
        if (room != rooms.value.end() && room->connected && zones::IsRoomStream(room->stream)) {
            streams.push_back(room->stream);
        } else {
            missed.push_back(name);
        }
    }
    if (streams.empty()) {
        return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                       "None of the chosen rooms answers (" +
                                           folder::RoomsShown(missed) + "): nothing was played.");
    }
    const auto paged = pages_.Page(streams, Length(parts), keep_alive, kTurnBound);
    // Its turn did not come, or the operator gave up waiting.
    if (!paged.ok() && paged.failure != parlaro::Failure::NoAudio) return paged;
    if (!paged.ok()) return parlaro::Result::Noted(toAll);
    for (const std::string& stream : paged.value) {
        for (const zones::Room& room : rooms.value) {
            if (room.stream == stream) missed.push_back(room.name);
        }
    }
    paging_ = true;
    media::SetAnnouncementSink(kPagesSink);
    // The mixer lowers the music at once, but the pages' output may reach
    // it within milliseconds (PipeWire's pipe sink holds little): the first
    // chime waits until the music is down.
    const auto lowered = Clock::now() + kMusicDownFirst;
    while (Clock::now() < lowered && keep_alive()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (missed.empty()) return {};
    return parlaro::Result::Noted(
        "These rooms did not hear the announcement: " + folder::RoomsShown(missed) + ".");
}

void RoomsPaging::End(const std::vector<std::string>& parts) {
    if (!paging_) return;
    paging_ = false;
    media::SetAnnouncementSink("");
    // The mixer lowers and raises a room's music where it mixes, before
    // Snapcast's buffer: the page ends once it has mixed the whole
    // announcement, timed from its first sample there.
    pages_.End(std::max(Length(parts), std::chrono::milliseconds(0)));
}

}  // namespace announcer
