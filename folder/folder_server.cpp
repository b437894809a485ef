// folder_server.cpp: the working folder's socket served on GLib's main loop:
// accepting, reading each request line within its time, writing answers as
// they can be taken, and dropping what does not behave.
#include "folder/folder_server.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace folder {

namespace {

// Reads (or accepts) at most this many times per wake-up, so that a peer
// that writes as fast as it is read never keeps the main loop to itself.
constexpr int kReadsPerWake = 16;
// When accepting fails for want of descriptors: listening again after this.
constexpr guint kListenAgainMs = 100;

}  // namespace

Asker::~Asker() = default;

void Asker::Send(const std::string& bytes) {
    if (fd_ < 0 || ending_) return;
    out_ += bytes;
    server_->Flush(shared_from_this());
}

void Asker::End(const std::string& bytes) {
    if (fd_ < 0 || ending_) return;
    out_ += bytes;
    ending_ = true;
    server_->Flush(shared_from_this());
}

Server::Server(int listener, OnRequest on_request, ServerLimits limits)
    : listener_(listener), onRequest_(std::move(on_request)), limits_(limits) {
    g_unix_set_fd_nonblocking(listener_, TRUE, nullptr);
    listenerWatch_ = g_unix_fd_add(listener_, G_IO_IN, &Server::OnListener, this);
}

Server::~Server() {
    if (listenerWatch_ != 0) g_source_remove(listenerWatch_);
    close(listener_);
    while (!open_.empty()) Close(*open_.front());
}

gboolean Server::OnListener(gint, GIOCondition, gpointer self) {
    static_cast<Server*>(self)->Accept();
    return G_SOURCE_CONTINUE;
}

gboolean Server::OnListenAgain(gpointer self) {
    auto* server = static_cast<Server*>(self);
    server->listenerWatch_ = g_unix_fd_add(server->listener_, G_IO_IN, &Server::OnListener, server);
    return G_SOURCE_REMOVE;
}

void Server::Accept() {
    for (int tries = 0; tries < kReadsPerWake; ++tries) {
        const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors: make room, else pause rather than spin on
            // the connection still waiting.
            if ((errno == EMFILE || errno == ENFILE) && MakeRoom()) continue;
            g_source_remove(listenerWatch_);
            listenerWatch_ = 0;
            g_timeout_add(kListenAgainMs, &Server::OnListenAgain, this);
            return;
        }
        if (!SameUser(peer) || (open_.size() >= limits_.connections && !MakeRoom())) {
            close(peer);
            continue;
        }
        auto asker = std::make_shared<Asker>();
        asker->server_ = this;
        asker->fd_ = peer;
        asker->accepted_ = Clock::now();
        open_.push_back(asker);
        Watch(*asker, G_IO_IN);
        asker->lineTimer_ = g_timeout_add(static_cast<guint>(limits_.lineWait.count()),
                                          &Server::OnLineTimeout, asker.get());
    }
}

// Drops the connection that has been silent longest; false when every
// connection has sent its line (each one a call still going on).
bool Server::MakeRoom() {
    for (const std::shared_ptr<Asker>& asker : open_) {
        if (!asker->hasLine_) {
            Close(*asker);
            return true;
        }
    }
    return false;
}

gboolean Server::OnLineTimeout(gpointer data) {
    auto* asker = static_cast<Asker*>(data);
    asker->lineTimer_ = 0;
    if (!asker->hasLine_ && asker->server_ != nullptr) asker->server_->Close(*asker);
    return G_SOURCE_REMOVE;
}

gboolean Server::OnConnection(gint, GIOCondition condition, gpointer data) {
    const std::shared_ptr<Asker> asker = static_cast<Asker*>(data)->shared_from_this();
    Server* server = asker->server_;
    if (server == nullptr) return G_SOURCE_CONTINUE;
    if (condition & G_IO_OUT) server->Flush(asker);
    if (asker->fd_ >= 0 && (condition & (G_IO_IN | G_IO_HUP | G_IO_ERR))) server->Read(asker);
    return G_SOURCE_CONTINUE;
}

void Server::Read(const std::shared_ptr<Asker>& asker) {
    bool newLine = false;
    for (int tries = 0; tries < kReadsPerWake && asker->fd_ >= 0; ++tries) {
        char piece[4096];
        const ssize_t count = recv(asker->fd_, piece, sizeof piece, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (count <= 0) {
            Close(*asker);  // the asker hung up
            break;
        }
        // Whatever follows the request line is no request: read and dropped,
        // so that the end of the connection is still seen.
        if (asker->hasLine_) continue;
        asker->in_.append(piece, static_cast<size_t>(count));
        const size_t newline = asker->in_.find('\n');
        if (newline == std::string::npos ? asker->in_.size() > limits_.lineBytes
                                         : newline > limits_.lineBytes) {
            Close(*asker);
            return;
        }
        if (newline == std::string::npos) continue;
        asker->line_ = asker->in_.substr(0, newline);
        asker->in_.clear();
        asker->in_.shrink_to_fit();
        asker->hasLine_ = true;
        asker->arrived_ = Clock::now();
        if (asker->lineTimer_ != 0) g_source_remove(asker->lineTimer_);
        asker->lineTimer_ = 0;
        newLine = true;
    }
    // Also when the asker hung up right after its line: the call is then
    // refused as such, and logged.
    if (newLine) onRequest_(asker);
}

void Server::Flush(const std::shared_ptr<Asker>& asker) {
    while (asker->fd_ >= 0 && !asker->out_.empty()) {
        const ssize_t sent =
            send(asker->fd_, asker->out_.data(), asker->out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Watch(*asker, GIOCondition(G_IO_IN | G_IO_OUT));
            return;
        }
        if (sent < 0) {
            Close(*asker);
            return;
        }
        asker->out_.erase(0, static_cast<size_t>(sent));
    }
    if (asker->fd_ < 0) return;
    if (asker->ending_) {
        Close(*asker);
    } else {
        Watch(*asker, G_IO_IN);
    }
}

void Server::Watch(Asker& asker, GIOCondition condition) {
    if (asker.watch_ != 0 && asker.watched_ == condition) return;
    if (asker.watch_ != 0) g_source_remove(asker.watch_);
    asker.watched_ = condition;
    asker.watch_ = g_unix_fd_add(asker.fd_, condition, &Server::OnConnection, &asker);
}

void Server::Close(Asker& asker) {
    if (asker.watch_ != 0) g_source_remove(asker.watch_);
    if (asker.lineTimer_ != 0) g_source_remove(asker.lineTimer_);
    asker.watch_ = 0;
    asker.lineTimer_ = 0;
    if (asker.fd_ >= 0) close(asker.fd_);
    asker.fd_ = -1;
    asker.server_ = nullptr;
    asker.out_.clear();
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->get() == &asker) {
            open_.erase(it);  // the caller holds it while it is in use
            break;
        }
    }
}

}  // namespace folder
