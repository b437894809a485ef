// parlaro-page-rooms: switches chosen rooms to the pages' stream for the
// program that started it, and back to their music afterwards. It is a
// process of its own so that no room is left on the pages' stream when the
// program ends, however it ends (a kill -9 too): its standard input then
// reaches its end, and it puts back every room it switched before it exits.
// It also holds the lock that makes a second program's page wait its turn.
//
// Lines in on standard input, answered on standard output:
//   "page GROUP..."     -> "paged" and the groups that could not be switched
//                          ("failed: why" when the server does not answer)
//   "restore MS"        -> after MS milliseconds (the rooms' buffer playing
//                          out), "restored"
// It says "ready" first. Usage: parlaro-page-rooms CONTROL_PORT LOCK_FILE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "zones/snapcast_control.h"

namespace {

using zones::Clock;

// How long one switch may take; the server answers within milliseconds.
constexpr auto kServerBound = std::chrono::seconds(2);

class Pager {
public:
    Pager(int port, std::string lock_file) : control_(port), lock_file_(std::move(lock_file)) {}

    // Waits for the lock (another program's page), then switches `groups`.
    std::string Page(std::istringstream& groups) {
        if (!TakeLock()) return "failed: the lock " + lock_file_ + " cannot be taken";
        const auto deadline = Clock::now() + kServerBound;
        const media::ResultWith<std::vector<zones::Room>> rooms = control_.Rooms(deadline);
        if (!rooms.ok()) {
            ReleaseLock();
            return "failed: " + rooms.error;
        }
        std::string answer = "paged";
        for (std::string group; groups >> group;) {
            std::string before = zones::kMusicStream;
            for (const zones::Room& room : rooms.value) {
                if (room.group == group && room.stream != zones::kPagesStream) before = room.stream;
            }
            if (control_.SetStream(group, zones::kPagesStream, deadline).ok()) {
                paged_[group] = before;
            } else {
                answer += " " + group;
            }
        }
        return answer;
    }

    void Restore() {
        const auto deadline = Clock::now() + kServerBound;
        for (const auto& [group, stream] : paged_) {
            // A room gone meanwhile has nothing to put back.
            static_cast<void>(control_.SetStream(group, stream, deadline));
        }
        paged_.clear();
        ReleaseLock();
    }

private:
    // Polls, so that the program's end is seen while another page holds it.
    bool TakeLock() {
        if (lock_ >= 0) return true;
        lock_ = open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0) return false;
        while (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
            pollfd input = {STDIN_FILENO, POLLIN, 0};
            if (poll(&input, 1, 50) == 1 && (input.revents & (POLLHUP | POLLERR)) != 0) {
                ReleaseLock();
                return false;
            }
        }
        return true;
    }

    void ReleaseLock() {
        if (lock_ >= 0) close(lock_);
        lock_ = -1;
    }

    zones::SnapcastControl control_;
    const std::string lock_file_;
    int lock_ = -1;
    std::map<std::string, std::string> paged_;  // group -> the stream it played before
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: parlaro-page-rooms CONTROL_PORT LOCK_FILE\n";
        return 2;
    }
    // Ended only by its input's end: a Ctrl+C or hang-up meant for the
    // program must not leave rooms on the pages' stream.
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    Pager pager(std::atoi(argv[1]), argv[2]);
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "page") {
            std::cout << pager.Page(words) << std::endl;
        } else if (command == "restore") {
            long milliseconds = 0;
            words >> milliseconds;
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            pager.Restore();
            std::cout << "restored" << std::endl;
        } else {
            std::cout << "failed: no command \"" << command << "\"" << std::endl;
        }
    }
    pager.Restore();
    return 0;
}
