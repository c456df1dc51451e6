#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace nadrel::testing {

/// A peer on 127.0.0.1 whose bytes need not be HTTP at all, nor end. Each
/// connection is served on a thread of its own: the request head is read,
/// then the peer writes whatever the test says, then the connection closes.
class RawReplyServer {
public:
    /// Writes to the connection; `send` returns false once the client is
    /// gone or the server stops, which ends an endless writer.
    class Connection {
    public:
        Connection(int fd, std::stop_token stop) : fd_(fd), stop_(std::move(stop)) {}
        bool send(std::string_view bytes) {
            while (!bytes.empty()) {
                // A client that keeps the connection but stops reading must
                // not hold this thread past the server's end.
                pollfd writable{fd_, POLLOUT, 0};
                if (stop_.stop_requested()) return false;
                if (::poll(&writable, 1, 50) <= 0) continue;
                const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (sent <= 0) return false;
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            }
            return !stop_.stop_requested();
        }
        /// Sleeps in short steps; false when the server stops meanwhile.
        bool pause(std::chrono::milliseconds duration) {
            const auto until = std::chrono::steady_clock::now() + duration;
            while (std::chrono::steady_clock::now() < until) {
                if (stop_.stop_requested()) return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return true;
        }

    private:
        int fd_;
        std::stop_token stop_;
    };
    /// (the request head, the connection)
    using Writer = std::function<void(const std::string& request, Connection& connection)>;

    /// Answers every connection with the same fixed bytes.
    explicit RawReplyServer(std::string reply)
        : RawReplyServer([reply = std::move(reply)](const std::string&, Connection& connection) {
              connection.send(reply);
          }) {}

    explicit RawReplyServer(Writer writer) : writer_(std::move(writer)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("raw reply server cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::jthread([this](std::stop_token stop) { accept(stop); });
    }
    ~RawReplyServer() {
        thread_.request_stop();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        std::lock_guard lock(mutex_);
        connections_.clear();  // stops and joins every connection's thread
    }
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void accept(std::stop_token stop) {
        while (!stop.stop_requested()) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, connection](std::stop_token connectionStop) {
                serve(connection, connectionStop);
            });
        }
    }

    void serve(int fd, std::stop_token stop) {
        // A client that connects and sends nothing ends the wait in time.
        timeval patience{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        Connection connection(fd, stop);
        writer_(request, connection);
        ::close(fd);
    }

    Writer writer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::list<std::jthread> connections_;
    std::jthread thread_;
};

}  // namespace nadrel::testing
