#include "Nadrel/App/DisplayProbe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace nadrel {
namespace {

constexpr int kConnectTimeoutMs = 2000;

/// Waits for a non-blocking connect to finish.
bool finishConnect(int fd, int result) {
    if (result == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd poller{fd, POLLOUT, 0};
    if (::poll(&poller, 1, kConnectTimeoutMs) != 1) return false;
    int error = 0;
    socklen_t length = sizeof(error);
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool connectLocal(const std::string& path, bool abstract) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof(address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool ok = finishConnect(fd, ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length));
    ::close(fd);
    return ok;
}

bool connectRemote(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    bool ok = false;
    for (auto* entry = found; entry != nullptr && !ok; entry = entry->ai_next) {
        const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, entry->ai_protocol);
        if (fd < 0) continue;
        ok = finishConnect(fd, ::connect(fd, entry->ai_addr, entry->ai_addrlen));
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}

}  // namespace

std::optional<std::string> displayProblem(const char* display) {
    if (display == nullptr || *display == '\0') return "no X display to open the window on (DISPLAY is not set)";
    const std::string_view text(display);
    const auto quoted = "\"" + std::string(text) + "\"";
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return "DISPLAY " + quoted + " names no X display";
    std::string host(text.substr(0, colon));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int number = -1;
    std::size_t i = colon + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && number < 10000; ++i)
        number = (number < 0 ? 0 : number * 10) + (text[i] - '0');
    if (number < 0 || number >= 10000 || (i < text.size() && text[i] != '.'))
        return "DISPLAY " + quoted + " names no X display";
    bool answers = false;
    if (host.empty() || host == "unix") {
        const auto socket = "/tmp/.X11-unix/X" + std::to_string(number);
        answers = connectLocal(socket, false) || connectLocal(socket, true);
    } else {
        answers = connectRemote(host, 6000 + number);
    }
    if (!answers) return "the X display " + quoted + " does not answer";
    return std::nullopt;
}

}  // namespace nadrel
