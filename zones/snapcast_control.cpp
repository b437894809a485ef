// Snapcast's control port: JSON-RPC requests, one line each, over TCP.
#include "zones/snapcast_control.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "zones/port_listeners.h"

namespace zones {

namespace {

using nlohmann::json;

// Asks the server for its rooms, or to switch one, over a single non-blocking TCP connection to
// 127.0.0.1. Rooms and SetStream both go through Call, which connects when needed, sends the
// request and takes lines from NextLine until one carries the request's id. A failure to send or
// to read closes the connection, so the next call starts on a new one with an empty buffer; a
// refusal by the server leaves it open. The waits in poll are cut to what is left of the caller's
// deadline.
parlaro::FailedResult NotAnswering(const std::string& why) {
    return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                   "Snapcast's server does not answer: " + why);
}

// The cast drops the fraction, so one is added to keep poll from waking just before the deadline
// and spinning: 250.7 ms left gives 251, and 0.4 ms gives 1 rather than 0. Once the deadline is a
// whole millisecond past, the result is 0 and poll only looks, without waiting.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left) + 1;
}

std::string PlayerName(const json& client) {
    const std::string set = client.value("/config/name"_json_pointer, std::string());
    return set.empty() ? client.value("id", std::string()) : set;
}

}  // namespace

// The try covers the whole body because value() throws when a field is there with another type. A
// group whose "id" is a number therefore fails the whole list, while a missing "id" only yields an
// empty string.
parlaro::ResultWith<std::vector<Room>> RoomsFromStatus(const std::string& status) try {
    if (status.size() > kLongestAnswer || JsonDepth(status) > kDeepestAnswer) {
        return NotAnswering("its list of rooms cannot be read");
    }
    // With false as its last argument, parse returns a discarded value for bad JSON instead of
    // throwing.
    const json parsed = json::parse(status, nullptr, false);
    const json::json_pointer groups_at("/server/groups");
    // The order matters: the const operator[] may only be used on a path that contains() has
    // found.
    if (parsed.is_discarded() || !parsed.contains(groups_at) || !parsed[groups_at].is_array()) {
        return NotAnswering("its list of rooms cannot be read");
    }
    std::vector<Room> rooms;
    for (const json& group : parsed[groups_at]) {
        if (!group.is_object()) continue;
        Room room;
        room.group = group.value("id", std::string());
        room.stream = group.value("stream_id", std::string());
        room.name = group.value("name", std::string());
        std::string players;
        for (const json& client : group.value("clients", json::array())) {
            if (!client.is_object()) continue;
            players += (players.empty() ? "" : "+") + PlayerName(client);
            // One connected player is enough for the group to count as connected.
            room.connected = room.connected || client.value("connected", false);
        }
        if (room.name.empty()) room.name = players;
        // A group without an id is left out, as SetStream would have nothing to address it by.
        if (!room.group.empty()) rooms.push_back(room);
    }
    return rooms;
} catch (const json::exception&) {
    return NotAnswering("its list of rooms cannot be read");
}

SnapcastControl::SnapcastControl(int port) : port_(port) {}

SnapcastControl::~SnapcastControl() {
    Disconnect();
}

parlaro::ResultWith<std::vector<Room>> SnapcastControl::Rooms(Clock::time_point deadline) {
    const parlaro::ResultWith<std::string> status = Call("Server.GetStatus", "{}", deadline);
    if (!status.ok()) return parlaro::ResultWith<std::vector<Room>>(parlaro::Result(status));
    return RoomsFromStatus(status.value);
}

// A reply without an error is not enough: the switch counts only if the result names the stream
// that was asked for. A result that is no object, such as the "null" Call gives when there is
// none, fails too.
parlaro::Result SnapcastControl::SetStream(const std::string& group, const std::string& stream,
                                           Clock::time_point deadline) {
    const json params = {{"id", group}, {"stream_id", stream}};
    const parlaro::ResultWith<std::string> set = Call("Group.SetStream", params.dump(), deadline);
    if (!set.ok()) return set;
    const json answer = json::parse(set.value, nullptr, false);
    const auto switched = answer.is_object() ? answer.find("stream_id") : answer.end();
    if (switched != answer.end() && *switched == stream) {
        return parlaro::Result{};
    }
    return parlaro::Result::Failed(parlaro::Failure::Usage,
                                   "Snapcast did not switch the room to \"" + stream + "\"");
}

// Does nothing on an open connection, whose listener was checked when it was made. Otherwise it
// leaves either a checked connection with an empty buffer, or none and a failure.
parlaro::Result SnapcastControl::Connect(Clock::time_point deadline) {
    if (socket_ >= 0) return parlaro::Result{};
    other_user_ = false;
    // Non-blocking, so that connect, send and recv return at once and the waiting is done in poll,
    // which takes the deadline.
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_ < 0) return NotAnswering(std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            // Copied before Disconnect, since close may change errno.
            const std::string why = std::strerror(errno);
            Disconnect();
            return NotAnswering(why);
        }
        pollfd connected = {socket_, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // A refused connection makes the socket writable too, so poll alone does not tell success;
        // SO_ERROR does. When poll times out, error is still 0, which selects the "no answer in
        // time" text.
        if (poll(&connected, 1, MillisecondsLeft(deadline)) != 1 ||
            getsockopt(socket_, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            Disconnect();
            return NotAnswering(error != 0 ? std::strerror(error) : "no answer in time");
        }
    }
    // Checked once connected: the listener looked at is the one that holds
    // the connection, and it has been sent nothing yet.
    const parlaro::Result ours = CheckListenerIsOurs();
    if (!ours.ok()) {
        Disconnect();
        return ours;
    }
    // Bytes of an earlier connection must not be read as answers on this one. searched_ is an
    // offset into received_, so the two are reset together.
    received_.clear();
    searched_ = 0;
    return parlaro::Result{};
}

// The table does not say which listener took the connection, so a single one of another user is
// enough to refuse. An empty list fails as well, since it leaves no user to compare.
parlaro::Result SnapcastControl::CheckListenerIsOurs() {
    const auto users = LoopbackListenersNow(port_);
    if (!users.ok()) return NotAnswering("whose it is cannot be told: " + users.error);
    if (users.value.empty()) return NotAnswering("it no longer listens");
    for (const uid_t user : users.value) {
        if (user != getuid()) {
            other_user_ = true;
            return parlaro::Result::Failed(parlaro::Failure::NoAudio,
                                           "Snapcast's port " + std::to_string(port_) +
                                               " is held by another user's program (user " +
                                               std::to_string(user) + ")");
        }
    }
    return parlaro::Result{};
}

// Setting -1 makes a second call harmless and tells Connect to open a new socket.
void SnapcastControl::Disconnect() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
}

parlaro::ResultWith<std::string> SnapcastControl::Call(const std::string& method,
                                                       const std::string& params,
                                                       Clock::time_point deadline) {
    const parlaro::Result connected = Connect(deadline);
    if (!connected.ok()) return parlaro::ResultWith<std::string>(connected);
    // The count goes on across reconnections, so each request of this object has an id of its own.
    const int id = ++last_id_;
    // method and params go in as they are: params must already be valid JSON text, such as "{}" or
    // the output of dump().
    const std::string request = "{\"id\":" + std::to_string(id) +
                                ",\"jsonrpc\":\"2.0\",\"method\":\"" + method +
                                "\",\"params\":" + params + "}\r\n";
    size_t sent = 0;
    // send may take only part of the request; the loop goes on from the first byte not yet taken.
    while (sent < request.size()) {
        const ssize_t now =
            send(socket_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (now > 0) {
            sent += now;
            continue;
        }
        pollfd writable = {socket_, POLLOUT, 0};
        if (now < 0 && (errno == EAGAIN || errno == EINTR) &&
            poll(&writable, 1, MillisecondsLeft(deadline)) == 1) {
            continue;
        }
        // The server may hold half a request by now, and a further one on this connection would be
        // read as its continuation.
        Disconnect();
        return NotAnswering("the request could not be sent");
    }
    for (;;) {
        const parlaro::ResultWith<std::string> line = NextLine(deadline);
        if (!line.ok()) {
            Disconnect();  // an answer that comes late must not pass for the next one's
            return line;
        }
        if (JsonDepth(line.value) > kDeepestAnswer) {
            Disconnect();
            return NotAnswering("its answer is nested deeper than " +
                                std::to_string(kDeepestAnswer) + " levels");
        }
        const json answer = json::parse(line.value, nullptr, false);
        const auto answered = answer.is_object() ? answer.find("id") : answer.end();
        // Passes over notifications, which have no id, answers with another id and lines that are
        // not JSON. NextLine's deadline is what ends the loop if the right answer never comes.
        if (answered == answer.end() || *answered != id) continue;
        if (answer.contains("error")) {
            const json& error = answer["error"];
            const bool told =
                error.is_object() && error.contains("message") && error["message"].is_string();
            return parlaro::Result::Failed(
                parlaro::Failure::Usage,
                "Snapcast refused " + method + ": " +
                    (told ? error["message"].get<std::string>() : "no reason given"));
        }
        // The result goes back as text, to be parsed again by the caller. "null" stands for a
        // missing one, and both callers turn that into a failure.
        return answer.contains("result") ? answer["result"].dump() : "null";
    }
}

parlaro::ResultWith<std::string> SnapcastControl::NextLine(Clock::time_point deadline) {
    for (;;) {
        // Only the bytes that have just come can end the line: a long
        // answer costs one look at each byte, however it arrives.
        const size_t end = received_.find('\n', searched_);
        // With no line end found, end is npos and the min gives the size of the buffer, so an
        // unfinished line is held to the same limit as a finished one. Exactly 1048576 bytes still
        // pass.
        if (std::min(end, received_.size()) > kLongestAnswer) {
            return NotAnswering("its answer is longer than " +
                                std::to_string(kLongestAnswer / 1024) + " KiB");
        }
        if (end != std::string::npos) {
            // A '\r' before the line's end stays in the line; JSON reads it as white space.
            std::string line = received_.substr(0, end);
            received_.erase(0, end + 1);
            // What followed the line has moved to the front and has not been searched: it may
            // already hold the next one.
            searched_ = 0;
            return line;
        }
        searched_ = received_.size();
        // A server that keeps sending holds no one past the deadline either.
        if (Clock::now() >= deadline) return NotAnswering("no answer in time");
        pollfd readable = {socket_, POLLIN, 0};
        const int ready = poll(&readable, 1, MillisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return NotAnswering("no answer in time");
        char chunk[16384];
        const ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return NotAnswering("it closed the connection");
        received_.append(chunk, got);
    }
}

// Counts brackets in one pass, without recursion or checking that they match. For {"a":[1,"]"]}
// the brace gives 1 and the bracket 2, the quoted bracket is skipped, and the result is 2.
size_t JsonDepth(const std::string& text) {
    size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // A stray closing bracket is ignored at depth 0, where the unsigned count would
            // otherwise wrap round.
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace zones
