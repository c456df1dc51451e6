#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nadrel::testing {

/// A bare TCP client of 127.0.0.1 for sending what no HTTP library would:
/// malformed heads, a megabyte of header, nothing at all. Reads and writes
/// wait at most `bound` seconds each, so a peer that never answers fails
/// the test instead of hanging it.
class RawLoopbackClient {
public:
    explicit RawLoopbackClient(std::uint16_t port, int boundSeconds = 20) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket failed");
        const timeval bound{boundSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect failed");
        }
    }
    ~RawLoopbackClient() { ::close(fd_); }
    RawLoopbackClient(const RawLoopbackClient&) = delete;
    RawLoopbackClient& operator=(const RawLoopbackClient&) = delete;

    /// Sends as much as the peer takes; false once it stops taking.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto put = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (put <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }
    /// Everything until the peer closes (or the bound passes, or a reset).
    std::string readToEnd() {
        std::string text;
        char chunk[4096];
        for (;;) {
            const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) return text;
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }
    /// The status of the answer, 0 when the peer closed without one.
    int status() {
        const auto text = readToEnd();
        int status = 0;
        if (text.size() < 12 || !text.starts_with("HTTP/1.1 ")) return 0;
        std::from_chars(text.data() + 9, text.data() + 12, status);
        return status;
    }

private:
    int fd_ = -1;
};

}  // namespace nadrel::testing
