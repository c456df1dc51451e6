#pragma once

// Whether this process binds a UDP socket, for tests of code that must
// never listen: a demuxer that follows an SDP description binds the ports
// it names and holds them while it waits for packets.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace nadrel::testing {

/// Samples, every millisecond on a thread of its own, the UDP sockets this
/// process holds: its socket descriptors that the UDP tables of its network
/// namespace list.
class UdpSocketWatch {
public:
    UdpSocketWatch()
        : thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  sample();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}

    /// The local addresses of the sockets seen since the last call, as the
    /// tables spell them ("0100007F:9C41").
    std::set<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(seen_, {});
    }

private:
    static std::set<std::string> ownSocketInodes() {
        std::set<std::string> inodes;
        std::error_code error;
        for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
             it.increment(error)) {
            std::error_code unreadable;  // closed since it was listed
            const auto target = std::filesystem::read_symlink(it->path(), unreadable).string();
            if (!unreadable && target.starts_with("socket:[") && target.ends_with("]"))
                inodes.insert(target.substr(8, target.size() - 9));
        }
        return inodes;
    }

    void sample() {
        const auto own = ownSocketInodes();
        for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line);  // the column names
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
                if (!own.contains(inode)) continue;
                std::lock_guard lock(mutex_);
                seen_.insert(local);
            }
        }
    }

    std::mutex mutex_;
    std::set<std::string> seen_;
    std::jthread thread_;  // last: it samples into the fields above
};

/// A UDP port of 127.0.0.1 that nothing holds (bound, then released).
inline std::uint16_t unusedUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) throw std::runtime_error("no UDP socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!bound) throw std::runtime_error("no UDP port");
    return ntohs(address.sin_port);
}

}  // namespace nadrel::testing
