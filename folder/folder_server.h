// folder_server.h: the holder's side of the working folder's socket, served
// on GLib's main loop. Every connection is a non-blocking source of its
// own, so one that is silent, slow or hostile holds no other back, and a
// call's answer is written as the asker reads it, however long it is. No
// toolkit here: GLib alone, so it can be checked without a window.
#ifndef PARLARO_FOLDER_FOLDER_SERVER_H
#define PARLARO_FOLDER_FOLDER_SERVER_H

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "folder/folder_socket.h"

namespace folder {

class Server;

// One connection that sent its request line, and the way back to it. Used
// from the main loop's thread only.
class Asker : public std::enable_shared_from_this<Asker> {
public:
    const std::string& line() const { return line_; }
    Clock::time_point arrived() const { return arrived_; }
    // Whether the asker has closed its end (or was dropped): nobody hears
    // an answer any more.
    bool gone() const { return fd_ < 0; }
    // Sends `bytes`; the connection stays open for more.
    void Send(const std::string& bytes);
    // Sends `bytes` and closes once they are out.
    void End(const std::string& bytes);

    ~Asker();

private:
    friend class Server;
    Server* server_ = nullptr;
    int fd_ = -1;
    guint watch_ = 0;
    guint lineTimer_ = 0;
    GIOCondition watched_ = GIOCondition(0);  // what `watch_` waits for
    bool hasLine_ = false;
    bool ending_ = false;
    Clock::time_point accepted_;
    Clock::time_point arrived_;
    std::string in_;
    std::string out_;
    std::string line_;
};

struct ServerLimits {
    // For a connection's request line, from its connection on.
    std::chrono::milliseconds lineWait{kAnswerMs};
    size_t lineBytes = kLineBytes;
    // Connections open at once; when a new one comes, the one silent for
    // longest (no request line yet) is dropped.
    size_t connections = 64;
};

class Server {
public:
    using OnRequest = std::function<void(std::shared_ptr<Asker>)>;
    // Serves `listener` (bound and listening; this takes it) on the default
    // main context. `on_request` runs in the main loop with each request
    // line and must not wait there.
    Server(int listener, OnRequest on_request, ServerLimits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Connections open now.
    size_t connections() const { return open_.size(); }

private:
    friend class Asker;
    static gboolean OnListener(gint fd, GIOCondition condition, gpointer self);
    static gboolean OnConnection(gint fd, GIOCondition condition, gpointer asker);
    static gboolean OnLineTimeout(gpointer asker);
    static gboolean OnListenAgain(gpointer self);
    void Accept();
    void Read(const std::shared_ptr<Asker>& asker);
    void Flush(const std::shared_ptr<Asker>& asker);
    void Watch(Asker& asker, GIOCondition condition);
    void Close(Asker& asker);
    bool MakeRoom();

    int listener_;
    guint listenerWatch_ = 0;
    OnRequest onRequest_;
    ServerLimits limits_;
    std::list<std::shared_ptr<Asker>> open_;
};

}  // namespace folder

#endif  // PARLARO_FOLDER_FOLDER_SERVER_H
