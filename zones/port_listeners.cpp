// The kernel's table of TCP sockets, read for the listening ones.
#include "zones/port_listeners.h"

#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zones {

namespace {

constexpr char kListening[] = "0A";

using Address = std::vector<unsigned char>;

// "0100007F" or "0000000000000000FFFF00000100007F": the address's 32-bit
// words, each printed as a number of this machine's byte order.
bool ReadAddress(const std::string& hex, Address& address) {
    if (hex.size() != 8 && hex.size() != 32) return false;
    address.clear();
    for (size_t at = 0; at < hex.size(); at += 8) {
        uint32_t word = 0;
        for (size_t digit = at; digit < at + 8; ++digit) {
            const char c = hex[digit];
            const int value = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (value < 0) return false;
            word = word << 4 | static_cast<uint32_t>(value);
        }
        unsigned char bytes[4];
        std::memcpy(bytes, &word, sizeof bytes);
        address.insert(address.end(), bytes, bytes + 4);
    }
    return true;
}

Address Parsed(int family, const char* text) {
    Address address(family == AF_INET ? 4 : 16);
    inet_pton(family, text, address.data());
    return address;
}

// Where a connection to 127.0.0.1 may land: a socket bound there, or to
// every address (IPv6's "::" takes IPv4 too unless it is IPv6 only, which
// the table does not say: counted, to be safe). "::1" is not among them.
bool Reaches127(const Address& address) {
    static const std::array<Address, 4> reached = {
        Parsed(AF_INET, "127.0.0.1"), Parsed(AF_INET, "0.0.0.0"),
        Parsed(AF_INET6, "::ffff:127.0.0.1"), Parsed(AF_INET6, "::")};
    for (const Address& one : reached) {
        if (one == address) return true;
    }
    return false;
}

}  // namespace

std::vector<uid_t> LoopbackListeners(const std::string& table, int port) {
    std::vector<uid_t> users;
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        long long uid = -1;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >>
              uid) ||
            state != kListening || uid < 0) {
            continue;
        }
        const size_t colon = local.find(':');
        if (colon == std::string::npos || local.size() - colon != 5) continue;
        Address address;
        if (!ReadAddress(local.substr(0, colon), address) || !Reaches127(address)) continue;
        char* end = nullptr;
        const long listened = std::strtol(local.c_str() + colon + 1, &end, 16);
        if (*end != '\0' || listened != port) continue;
        users.push_back(static_cast<uid_t>(uid));
    }
    return users;
}

parlaro::ResultWith<std::vector<uid_t>> LoopbackListenersNow(int port) {
    std::vector<uid_t> users;
    bool read = false;
    std::string why;
    // A kernel without IPv6 has no tcp6: the other table still tells.
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(path);
        std::ostringstream text;
        if (file) text << file.rdbuf();
        if (!file || file.bad()) {
            why = std::string(path) + " cannot be read: " + std::strerror(errno);
            continue;
        }
        read = true;
        for (const uid_t user : LoopbackListeners(text.str(), port)) users.push_back(user);
    }
    if (!read) return parlaro::Result::Failed(parlaro::Failure::NoAudio, why);
    return users;
}

}  // namespace zones
