// parlaro-rooms-mix: the sender's mixer for paging rooms without ever
// switching a room's Snapcast stream during a page. It reads the desktop's
// sound and the pages from two pipes (the sound server's pipe sinks
// "parlaro_rooms" and "parlaro_pages") and writes one pipe for each room
// ("room_1" ..), which snapserver reads as that room's stream of the same
// name, and "room_0", the stream "unassigned" that a room's player first
// joins. A room not paged gets the desktop's sound as it is; a paged room
// gets it 26 dB down with the pages on top. Every room's block comes from
// the same two reads, so the rooms stay in step sample for sample.
//
// A page is a connection to the socket FOLDER/control that sends
// "page for MS room_1 room_2", MS the announcement's length (answered
// "paged", followed by any name it has no room for); it lasts until that
// connection closes, so a page never outlives the program that holds it,
// however it ends, and never lasts longer than MS and a margin: a program
// that hangs with its connection open, or anything else that holds one,
// keeps no room's music down for much longer than its announcement would
// ("page room_1" without a length is held for 15 minutes at most), and is
// then told "ended" and cut off. "end MS" ends it
// (answered "ended") once MS of sound have been mixed from the first block
// of the pages that has any: when the closing chime has been mixed,
// whatever the sound server's own timing says. "status" is answered
// "paging" and the rooms paged now.
//
// With CONTROL_PORT, each room that joins Snapcast is given a stream of
// its own once, when it is first seen (room_assigner.h).
//
// Usage: parlaro-rooms-mix FOLDER ROOMS [CONTROL_PORT]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zones/room_assigner.h"

namespace {

constexpr int kChannels = 2;
constexpr int kFramesPerBlock = 480;  // 10 ms at 48 kHz
constexpr int kSamplesPerBlock = kFramesPerBlock * kChannels;
constexpr size_t kBlockBytes = kSamplesPerBlock * sizeof(int16_t);
// Under a page, as the desktop's own ducking lowers music.
const double kMusicUnderPage = std::pow(10.0, -26.0 / 20.0);

constexpr int kWaitForRestMs = 100;
constexpr int kBlockMs = 10;
// Below -60 dBFS: a page's sound has not begun.
constexpr int kQuiet = 32;
// A page asked to end lasts this much beyond its sound (a chime's tail
// below kQuiet), or this long after it asked if no sound ever came.
constexpr long long kEndMarginBlocks = 10;
constexpr long long kNoSoundBlocks = 150;
// However its connection behaves, a page ends this long after its
// announcement's length has passed: room for the program's own wait for
// the music to go down and for the sound server's latency, and short
// enough that a hung program's page is soon over.
constexpr auto kPageMargin = std::chrono::seconds(5);
// A page that gave no length.
constexpr auto kPageWithoutLength = std::chrono::minutes(15);
// A connection says a few words a line, and few programs page at once: one
// that sends more is cut off, and more connections are not taken.
constexpr size_t kLongestLine = 4096;
constexpr size_t kMostConnections = 32;

using Clock = std::chrono::steady_clock;

using Block = std::array<int16_t, kSamplesPerBlock>;

// One of the two pipes the sound server writes. A pipe sink that nothing
// plays into is suspended and writes nothing; a running one keeps its pipe
// full, but writes in pieces of its own size.
class Input {
public:
    explicit Input(int pipe) : pipe_(pipe) {}
    int pipe() const { return pipe_; }

    // The next block. While the sink is flowing, a block that has not come
    // whole is waited for, up to `wait_ms` (a sink writes in pieces of its
    // own size, and PipeWire's now and then late): each room's pipe holds a
    // third of a second, so waiting costs the rooms nothing, where a block
    // padded at once would put a gap into the sound. What has not come by
    // then is silence, and the sink counts as stopped (suspended at rest):
    // its next blocks are silence at once, until it flows again.
    Block Next(int wait_ms) {
        ReadWhatIsThere();
        if (flowing_ && pending_.size() < kBlockBytes) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd more = {pipe_, POLLIN, 0};
                if (left.count() <= 0 || poll(&more, 1, left.count()) <= 0) break;
                ReadWhatIsThere();
                if (pending_.size() >= kBlockBytes) break;
            }
        }
        flowing_ = pending_.size() >= kBlockBytes;
        Block block{};
        const size_t taken = std::min(pending_.size(), kBlockBytes);
        std::memcpy(block.data(), pending_.data(), taken);
        pending_.erase(pending_.begin(), pending_.begin() + taken);
        return block;
    }

private:
    void ReadWhatIsThere() {
        while (pending_.size() < kBlockBytes) {
            char bytes[kBlockBytes];
            const ssize_t n = read(pipe_, bytes, kBlockBytes - pending_.size());
            if (n <= 0) return;
            pending_.insert(pending_.end(), bytes, bytes + n);
        }
    }

    const int pipe_;
    std::vector<char> pending_;
    bool flowing_ = false;  // its last block came whole
};

int OpenFifo(const std::string& path, int flags) {
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return -1;
    return open(path.c_str(), flags | O_CLOEXEC);
}

struct Room {
    int pipe = -1;
    double music_gain = 1.0;  // as the last block ended
    double pages_gain = 0.0;
    bool pending = false;  // its block not yet written
    Block block{};
};

// Mixes one room's block, moving its gains to where the page puts them
// across the block, so that a page's start and end make no click.
void MixInto(Room& room, const Block& music, const Block& pages, bool paged) {
    const double music_to = paged ? kMusicUnderPage : 1.0;
    const double pages_to = paged ? 1.0 : 0.0;
    for (int frame = 0; frame < kFramesPerBlock; ++frame) {
        const double along = double(frame + 1) / kFramesPerBlock;
        const double music_gain = room.music_gain + (music_to - room.music_gain) * along;
        const double pages_gain = room.pages_gain + (pages_to - room.pages_gain) * along;
        for (int channel = 0; channel < kChannels; ++channel) {
            const int i = frame * kChannels + channel;
            const double mixed = music[i] * music_gain + pages[i] * pages_gain;
            room.block[i] = static_cast<int16_t>(std::clamp(std::lround(mixed), -32768L, 32767L));
        }
    }
    room.music_gain = music_to;
    room.pages_gain = pages_to;
    room.pending = true;
}

class Pages {
public:
    Pages(const std::string& path, int rooms) : rooms_(rooms) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        unlink(path.c_str());
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0) {
            close(listener_);
            listener_ = -1;
        }
    }
    bool ok() const { return listener_ >= 0; }

    // The descriptors to watch for reading.
    void Watch(std::vector<pollfd>& watched) const {
        watched.push_back({listener_, POLLIN, 0});
        for (const auto& [holder, page] : held_) watched.push_back({holder, POLLIN, 0});
    }

    void Answer(const std::vector<pollfd>& watched) {
        for (const pollfd& one : watched) {
            if (one.revents == 0) continue;
            if (one.fd == listener_) {
                const int holder = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (holder >= 0 && held_.size() >= kMostConnections) {
                    close(holder);
                } else if (holder >= 0) {
                    held_[holder] = {};
                }
            } else if (held_.count(one.fd) != 0) {
                Read(one.fd);
            }
        }
    }

    bool Paged(const std::string& room) const {
        for (const auto& [holder, page] : held_) {
            if (page.rooms.count(room) != 0) return true;
        }
        return false;
    }

    // After each block mixed: a page asked to end does so once its sound,
    // from the first block with any, has been mixed for as long as it said
    // (or, if none ever came, a while after it asked).
    void Mixed(const Block& pages) {
        const long long block = blocks_mixed_++;
        const bool sound = std::any_of(pages.begin(), pages.end(),
                                       [](int16_t sample) { return std::abs(sample) > kQuiet; });
        for (auto& [holder, page] : held_) {
            if (page.rooms.empty()) continue;
            if (sound && page.sound_from < 0) page.sound_from = block;
            if (page.end_asked_at < 0) continue;
            const bool done = page.sound_from >= 0
                                  ? block >= page.sound_from + page.blocks + kEndMarginBlocks
                                  : block >= page.end_asked_at + kNoSoundBlocks;
            if (!done) continue;
            page.rooms.clear();
            Reply(holder, "ended");
        }
    }

    // Ends every page held past its bound, whatever its connection does:
    // told "ended", then cut off.
    void EndOverdue() {
        const auto now = Clock::now();
        std::vector<int> overdue;
        for (auto& [holder, page] : held_) {
            if (!page.rooms.empty() && now >= page.until) overdue.push_back(holder);
        }
        for (int holder : overdue) {
            std::cerr << "parlaro-rooms-mix: a page went on past its announcement's length: "
                         "ended\n";
            Reply(holder, "ended");
            Drop(holder);
        }
    }

private:
    void Drop(int holder) {
        close(holder);
        held_.erase(holder);
        received_.erase(holder);
    }

    void Read(int holder) {
        char chunk[256];
        const ssize_t got = recv(holder, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (got <= 0) {  // its program has ended: so has its page
            Drop(holder);
            return;
        }
        std::string& text = received_[holder];
        // Only what has just come can end a line.
        size_t searched = text.size();
        text.append(chunk, got);
        for (size_t end; (end = text.find('\n', searched)) != std::string::npos;) {
            std::istringstream line(text.substr(0, end));
            text.erase(0, end + 1);
            searched = 0;
            std::vector<std::string> words;
            for (std::string word; line >> word;) words.push_back(word);
            if (!words.empty()) Carry(holder, words);
            if (held_.count(holder) == 0) return;
        }
        if (text.size() > kLongestLine) {
            std::cerr << "parlaro-rooms-mix: a connection sent a line of more than " << kLongestLine
                      << " bytes: cut off\n";
            Drop(holder);
        }
    }

    void Carry(int holder, const std::vector<std::string>& words) {
        const std::string& command = words[0];
        if (command == "page") {
            // "page for MS ROOM...", or "page ROOM..." from a program that
            // gives no length.
            size_t first_room = 1;
            auto until = Clock::now() + kPageWithoutLength;
            if (words.size() > 1 && words[1] == "for") {
                const long long ms = Milliseconds(words.size() > 2 ? words[2] : "");
                if (ms < 0) {
                    Reply(holder, "refused: page for MS ROOM...");
                    return;
                }
                until = Clock::now() + std::chrono::milliseconds(ms) + kPageMargin;
                first_room = 3;
            }
            std::set<std::string> rooms;
            std::string answer = "paged";
            for (size_t i = first_room; i < words.size(); ++i) {
                if (IsRoom(words[i])) {
                    rooms.insert(words[i]);
                } else {
                    answer += " " + words[i];
                }
            }
            Page page;
            page.rooms = rooms;
            page.until = until;
            held_[holder] = page;
            Reply(holder, answer);
        } else if (command == "end") {
            // "end MS": the page's sound lasts MS from its first sample.
            const long long ms = Milliseconds(words.size() > 1 ? words[1] : "");
            held_[holder].blocks = std::max(0LL, ms) / kBlockMs;
            held_[holder].end_asked_at = blocks_mixed_;
        } else if (command == "status") {
            std::string answer = "paging";
            for (int number = 1; number <= rooms_; ++number) {
                if (Paged(zones::RoomStream(number))) answer += " " + zones::RoomStream(number);
            }
            Reply(holder, answer);
        }
    }

    // A length in milliseconds, digits only, at most a day (no announcement
    // is longer); -1 for anything else.
    static long long Milliseconds(const std::string& word) {
        if (word.empty() || word.size() > 9) return -1;
        if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return -1;
        }
        return std::min(std::stoll(word), 24LL * 3600 * 1000);
    }

    bool IsRoom(const std::string& name) const {
        for (int number = 1; number <= rooms_; ++number) {
            if (name == zones::RoomStream(number)) return true;
        }
        return false;
    }
    // Never waits: a connection that does not read its answers loses them
    // rather than holding up every room's sound.
    static void Reply(int holder, std::string line) {
        line += "\n";
        send(holder, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    struct Page {
        std::set<std::string> rooms;
        long long sound_from = -1;    // the block its sound began in
        long long blocks = 0;         // how long its sound lasts
        long long end_asked_at = -1;  // the block mixed when it asked to end
        Clock::time_point until;      // it ends then at the latest
    };

    const int rooms_;
    int listener_ = -1;
    std::map<int, Page> held_;  // a page's connection -> its page
    long long blocks_mixed_ = 0;
    std::map<int, std::string> received_;
};

}  // namespace

int main(int argc, char** argv) {
    const int room_count = argc >= 3 ? std::atoi(argv[2]) : 0;
    const int control_port = argc == 4 ? std::atoi(argv[3]) : 0;
    if (room_count < 1 || argc > 4 || (argc == 4 && (control_port < 1 || control_port > 65535))) {
        std::cerr << "usage: parlaro-rooms-mix FOLDER ROOMS [CONTROL_PORT]\n";
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    // It ends with the sender that started it (snapserver, run by
    // setup-sender.sh), however that ends.
    const pid_t sender = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != sender) return 0;
    const std::string folder = argv[1];
    Input music(OpenFifo(folder + "/parlaro_rooms", O_RDONLY | O_NONBLOCK));
    Input pages_in(OpenFifo(folder + "/parlaro_pages", O_RDONLY | O_NONBLOCK));
    Pages pages(folder + "/control", room_count);
    if (music.pipe() < 0 || pages_in.pipe() < 0 || !pages.ok()) {
        std::cerr << "parlaro-rooms-mix: cannot open its pipes or socket in " << folder << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    // Each room's pipe is held open for reading too: snapserver, which reads
    // it, then never finds it without a writer (it would close it, and open
    // it again only 100 ms later, with what this writes meanwhile lost), and
    // a pipe that snapserver does not read yet simply fills up. Room 0 is
    // for the players that have not been given a room yet: never paged.
    std::vector<Room> rooms(room_count + 1);
    for (int number = 0; number <= room_count; ++number) {
        Room& room = rooms[number];
        room.pipe = OpenFifo(folder + "/" + zones::RoomStream(number), O_RDWR | O_NONBLOCK);
        if (room.pipe < 0) {
            std::cerr << "parlaro-rooms-mix: cannot open room " << number
                      << "'s pipe: " << std::strerror(errno) << "\n";
            return 1;
        }
    }
    if (control_port > 0) {
        std::thread([control_port, room_count] {
            zones::KeepRoomsOnStreamsOfTheirOwn(control_port, room_count);
        }).detach();
    }
    for (;;) {
        if (std::none_of(rooms.begin(), rooms.end(), [](const Room& r) { return r.pending; })) {
            const Block heard_music = music.Next(kWaitForRestMs);
            const Block heard_pages = pages_in.Next(kWaitForRestMs);
            for (int number = 0; number <= room_count; ++number) {
                MixInto(rooms[number], heard_music, heard_pages,
                        number > 0 && pages.Paged(zones::RoomStream(number)));
            }
            pages.Mixed(heard_pages);
        }
        std::vector<pollfd> watched;
        pages.Watch(watched);
        const size_t first_room = watched.size();
        for (const Room& room : rooms) {
            watched.push_back({room.pending ? room.pipe : -1, POLLOUT, 0});
        }
        if (poll(watched.data(), watched.size(), 1000) < 0 && errno != EINTR) return 1;
        pages.Answer(watched);
        pages.EndOverdue();
        for (size_t i = 0; i < rooms.size(); ++i) {
            Room& room = rooms[i];
            const short ready = watched[first_room + i].revents;
            if (!room.pending || ready == 0) continue;
            // A block is less than PIPE_BUF, so it goes in whole or not at all.
            const ssize_t wrote = write(room.pipe, room.block.data(), kBlockBytes);
            if (wrote == static_cast<ssize_t>(kBlockBytes)) room.pending = false;
        }
    }
}
