// Who listens on a TCP port of this machine, as the kernel lists it in
// /proc/net/tcp and /proc/net/tcp6: the user of each listening socket that
// a connection to 127.0.0.1 on that port can reach (one bound to 127.0.0.1
// or to every address). Snapcast's ports take anyone's connection, so
// whoever holds the port answers in snapserver's place; its user tells
// whether that is the operator's own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "parlaro/result.h"

namespace zones {

// The users of the listening sockets on `port` that 127.0.0.1 reaches, in
// the text of /proc/net/tcp or /proc/net/tcp6 (the kernel's own format:
// addresses in hex words of the machine's byte order). Lines that are not
// such a socket are passed over.
std::vector<uid_t> LoopbackListeners(const std::string& table, int port);

// The same from this machine's tables now; fails, saying why, when the
// kernel's tables cannot be read.
parlaro::ResultWith<std::vector<uid_t>> LoopbackListenersNow(int port);

}  // namespace zones
