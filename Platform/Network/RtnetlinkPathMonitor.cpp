/*
 * Keeps a background thread that turns kernel link and route notifications into path snapshots
 * posted on the owner's queue. Two netlink sockets split the work: one only signals that something
 * changed, the other fetches the full tables on request, and an eventfd wakes the thread for
 * cancel(). Notifications carry no state into the result: run() drains them, reads links, then
 * IPv4 and IPv6 default routes, picks the best usable route and posts the path if it differs from
 * the last one posted. The subscription exists from construction on, so a change during the first
 * read waits in the socket and causes another read.
 */
#include "Platform/Network/RtnetlinkPathMonitor.hpp"

#include "Platform/Concurrency/SerialQueue.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Log/LogSink.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

// The netlink macros (NLMSG_*, RTA_*) are C casts by definition.
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"

namespace nadrel::network {
namespace {

// Shared by the dump reader and the notification drain. A dump datagram longer than this fails the
// dump.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
// A dump that the kernel marks as interrupted (the tables changed while it
// was read) is read again; past this many tries the burst is skipped and the
// next notification brings a fresh attempt.
constexpr int kDumpAttempts = 5;

void logLine(const std::string& text) noexcept {
    log::write("com.tarv.nadrel", "runtime", "[navidrome] " + text);
}

struct Link {
    std::string name;
    bool active = false;
};

// A candidate for the preferred route. The interface is held by kernel index and joined to a Link
// later; a metric of 0 also stands for a route that names none, which then sorts first.
struct DefaultRoute {
    int family = 0;
    int interfaceIndex = 0;
    std::uint32_t metric = 0;
};

using MessageVisitor = std::function<void(const nlmsghdr&)>;

// Sends one dump request and hands every answer message to the visitor.
// Returns false on a socket error or an interrupted dump (the caller retries).
bool dump(int fd, std::uint32_t seq, const void* body, std::size_t bodySize, std::uint16_t type,
          const MessageVisitor& visit) {
    // Large enough for the header plus either request body. The zero fill matters: header fields
    // and padding not set below reach the kernel as zero.
    alignas(nlmsghdr) std::array<char, NLMSG_SPACE(sizeof(ifinfomsg) + sizeof(rtmsg))> request{};
    if (NLMSG_LENGTH(bodySize) > request.size()) return false;
    auto* header = reinterpret_cast<nlmsghdr*>(request.data());
    header->nlmsg_len = NLMSG_LENGTH(bodySize);
    header->nlmsg_type = type;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = seq;
    std::memcpy(NLMSG_DATA(header), body, bodySize);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, request.data(), header->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return false;

    // The visitor gets references into this buffer, and the next receive overwrites it, so a
    // visitor must copy what it keeps.
    alignas(nlmsghdr) static thread_local std::array<char, kReceiveBufferSize> buffer;
    bool interrupted = false;
    for (;;) {
        iovec io{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        const ssize_t received = recvmsg(fd, &message, 0);
        if (received < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The tail of a truncated datagram is lost, so its tables would be incomplete; the caller
        // starts over.
        if ((message.msg_flags & MSG_TRUNC) != 0) return false;
        auto remaining = static_cast<unsigned int>(received);
        for (auto* part = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(part, remaining);
             part = NLMSG_NEXT(part, remaining)) {
            // A dump given up halfway can leave answers in the socket. If request 7 timed out, its
            // late messages still carry 7 and are passed over while request 8 is read.
            if (part->nlmsg_seq != seq) continue;
            if ((part->nlmsg_flags & NLM_F_DUMP_INTR) != 0) interrupted = true;
            // The interruption mark is judged only at the end, so the whole answer is consumed
            // before a retry. By then the visitor has seen every entry, which is why callers
            // discard their result on false.
            if (part->nlmsg_type == NLMSG_DONE) return !interrupted;
            if (part->nlmsg_type == NLMSG_ERROR) return false;
            visit(*part);
        }
    }
}

// Maps interface index to link, since routes name their interface by index. None means the read
// failed; inactive links are included with active false.
std::optional<std::map<int, Link>> readLinks(int fd, std::uint32_t seq) {
    std::map<int, Link> links;
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    const bool complete = dump(fd, seq, &request, sizeof request, RTM_GETLINK, [&](const nlmsghdr& header) {
        if (header.nlmsg_type != RTM_NEWLINK || header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&header));
        Link link;
        const unsigned flags = info->ifi_flags;
        // An unplugged but enabled port has IFF_UP without IFF_RUNNING and is inactive. The
        // loopback is up and running on most machines, yet it is no network, so it is excluded.
        link.active = (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 && (flags & IFF_LOOPBACK) == 0;
        auto length = static_cast<unsigned int>(IFLA_PAYLOAD(&header));
        for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type != IFLA_IFNAME) continue;
            const auto* text = static_cast<const char*>(RTA_DATA(attribute));
            // The length is bounded by the attribute's payload, so a name without a terminating
            // zero is not read past its end.
            link.name.assign(text, strnlen(text, RTA_PAYLOAD(attribute)));
        }
        if (!link.name.empty()) links[info->ifi_index] = std::move(link);
    });
    if (!complete) return std::nullopt;
    return links;
}

// None means the read failed and is worth a retry; an empty list is a valid answer and means that
// this family has no default route.
std::optional<std::vector<DefaultRoute>> readDefaultRoutes(int fd, std::uint32_t seq, int family) {
    std::vector<DefaultRoute> routes;
    rtmsg request{};
    request.rtm_family = static_cast<unsigned char>(family);
    const bool complete = dump(fd, seq, &request, sizeof request, RTM_GETROUTE, [&](const nlmsghdr& header) {
        if (header.nlmsg_type != RTM_NEWROUTE || header.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&header));
        // A destination prefix of length 0 matches every address, which makes it a default route.
        // Other types, such as unreachable or blackhole, lead through no interface.
        if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
        // A route whose link has no carrier stays in the table, marked.
        if ((route->rtm_flags & (RTNH_F_LINKDOWN | RTNH_F_DEAD)) != 0) return;
        // This header field has only 8 bits; RTA_TABLE carries the full 32-bit number and replaces
        // it when present.
        std::uint32_t table = route->rtm_table;
        DefaultRoute found{family, 0, 0};
        auto length = static_cast<unsigned int>(RTM_PAYLOAD(&header));
        for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
            const auto payload = RTA_PAYLOAD(attribute);
            if (attribute->rta_type == RTA_TABLE && payload >= sizeof(std::uint32_t)) {
                std::memcpy(&table, RTA_DATA(attribute), sizeof table);
            } else if (attribute->rta_type == RTA_OIF && payload >= sizeof(int)) {
                std::memcpy(&found.interfaceIndex, RTA_DATA(attribute), sizeof(int));
            } else if (attribute->rta_type == RTA_PRIORITY && payload >= sizeof(std::uint32_t)) {
                std::memcpy(&found.metric, RTA_DATA(attribute), sizeof(std::uint32_t));
            } else if (attribute->rta_type == RTA_MULTIPATH && found.interfaceIndex == 0 &&
                       payload >= sizeof(rtnexthop)) {
                const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(attribute));
                if (hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= payload &&
                    (hop->rtnh_flags & (RTNH_F_LINKDOWN | RTNH_F_DEAD)) == 0)
                    found.interfaceIndex = hop->rtnh_ifindex;
            }
        }
        // Index 0 means that no attribute gave a usable interface. The check comes after the loop
        // because the table and interface attributes may arrive in any order.
        if (table == RT_TABLE_MAIN && found.interfaceIndex > 0) routes.push_back(found);
    });
    if (!complete) return std::nullopt;
    return routes;
}

// Returns -1 on failure with nothing left open. With groups 0 the socket joins no multicast group
// and receives just the answers to its own requests.
int openRouteSocket(unsigned int groups) {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        close(fd);
        return -1;
    }
    // A dump answer never takes long; the limit only guards the reader
    // thread against a kernel that stays silent.
    timeval limit{2, 0};
    // The limit applies to each receive: after 2 seconds of silence recvmsg fails and so does the
    // dump. It also bounds how long cancel() waits, because the eventfd does not interrupt
    // recvmsg.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

}  // namespace

bool RtnetlinkPathMonitor::isWwanInterface(const std::string& interfaceName) {
    if (interfaceName.starts_with("ww")) return true;
    // The name becomes one component of a sysfs path; a slash or a leading dot could make it point
    // elsewhere.
    if (interfaceName.empty() || interfaceName.find('/') != std::string::npos || interfaceName.starts_with("."))
        return false;
    const auto uevent = files::readFile("/sys/class/net/" + interfaceName + "/uevent");
    // The line must match as a whole, at the start of the file or after a newline, so a longer
    // value beginning with wwan does not count.
    return uevent && (uevent->starts_with("DEVTYPE=wwan\n") || uevent->find("\nDEVTYPE=wwan\n") != std::string::npos);
}

RtnetlinkPathMonitor::RtnetlinkPathMonitor(WwanClassifier isWwan) : isWwan_(std::move(isWwan)) {
    eventsFd_ = openRouteSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                                RTMGRP_IPV6_ROUTE);
    // Saved at once because the next two calls may overwrite errno.
    const int eventsError = errno;
    dumpFd_ = openRouteSocket(0);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!isWatching())
        logLine("state=network-path-monitor-unavailable errno=" + std::to_string(eventsFd_ < 0 ? eventsError : errno));
}

// The reader is joined before the descriptors close; otherwise it could poll a number that the
// process has since reused.
RtnetlinkPathMonitor::~RtnetlinkPathMonitor() {
    cancel();
    for (int fd : {eventsFd_, dumpFd_, wakeFd_})
        if (fd >= 0) close(fd);
}

void RtnetlinkPathMonitor::start(SerialQueue& queue, Handler handler) {
    if (reader_.joinable()) return;
    if (!isWatching()) {
        queue.post([handler = std::move(handler)] { handler(NetworkPath{}); });
        return;
    }
    reader_ = std::jthread([this, queue = &queue, handler = std::move(handler)](std::stop_token stop) {
        run(stop, queue, handler);
    });
}

// The stop is requested before the wake-up, so the woken reader finds it at the loop condition.
// Joining is what ensures that nothing is posted afterwards; an update already in the queue can
// still run.
void RtnetlinkPathMonitor::cancel() noexcept {
    if (!reader_.joinable()) return;
    reader_.request_stop();
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    }
    if (reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

void RtnetlinkPathMonitor::run(std::stop_token stop, SerialQueue* queue, Handler handler) {
    // Empty until the first delivery, so even a path without any network differs from it and is
    // posted.
    std::optional<NetworkPath> delivered;
    std::uint32_t seq = 1;
    bool dirty = true;
    alignas(nlmsghdr) std::array<char, kReceiveBufferSize> scratch{};
    while (!stop.stop_requested()) {
        if (dirty) {
            dirty = false;
            std::optional<NetworkPath> path;
            for (int attempt = 0; attempt < kDumpAttempts && !path && !stop.stop_requested(); ++attempt) {
                // Each read runs only if the one before succeeded, so a value in v6 implies all
                // three. Every request takes a new sequence number, retries included.
                auto links = readLinks(dumpFd_, seq++);
                auto v4 = links ? readDefaultRoutes(dumpFd_, seq++, AF_INET) : std::nullopt;
                auto v6 = v4 ? readDefaultRoutes(dumpFd_, seq++, AF_INET6) : std::nullopt;
                if (!v6) continue;
                NetworkPath next;
                for (const auto& [index, link] : *links)
                    if (link.active) next.activeInterfaces.push_back(link.name);
                // The map is ordered by index, which can change when a device is replugged.
                // Sorting by name keeps such a path equal to the earlier one.
                std::sort(next.activeInterfaces.begin(), next.activeInterfaces.end());
                std::vector<DefaultRoute> candidates = *v4;
                candidates.insert(candidates.end(), v6->begin(), v6->end());
                // Lowest metric wins; at equal metrics IPv4 (listed first) does.
                std::stable_sort(candidates.begin(), candidates.end(),
                                 [](const DefaultRoute& a, const DefaultRoute& b) { return a.metric < b.metric; });
                // The first candidate with an active link wins. With eth0 at metric 100 but no
                // carrier and wlan0 at 600, the path uses wlan0. If none qualifies, the path has
                // no default interface and is not cellular.
                for (const auto& route : candidates) {
                    const auto link = links->find(route.interfaceIndex);
                    if (link == links->end() || !link->second.active) continue;
                    next.defaultInterface = link->second.name;
                    next.usesCellular = isWwan_(link->second.name);
                    break;
                }
                path = std::move(next);
            }
            if (!path && !stop.stop_requested()) logLine("state=network-path-read-failed");
            // An address change alone triggers a read but usually yields an equal path, which is
            // dropped here. The copy into delivered must precede the move into the task.
            if (path && path != delivered) {
                delivered = path;
                queue->post([handler, path = std::move(*path)] { handler(path); });
            }
        }

        std::array<pollfd, 2> watched{{{eventsFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}}};
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            logLine("state=network-path-monitor-stopped errno=" + std::to_string(errno));
            return;
        }
        if ((watched[1].revents & POLLIN) != 0) continue;  // woken by cancel(); the loop checks the stop
        if ((watched[0].revents & (POLLIN | POLLERR)) == 0) continue;
        // Drain the whole burst (a link coming up brings several messages),
        // then read the state once. An overflow (ENOBUFS) lost messages, so
        // the state is read afresh just the same.
        for (;;) {
            // The content is ignored, so a message cut off by the buffer does no harm.
            // MSG_DONTWAIT ends the drain as soon as the socket is empty instead of after the
            // receive timeout.
            const ssize_t received = recv(eventsFd_, scratch.data(), scratch.size(), MSG_DONTWAIT);
            if (received > 0 || (received < 0 && errno == ENOBUFS)) {
                dirty = true;
                continue;
            }
            if (received < 0 && errno == EINTR) continue;
            break;
        }
    }
}

std::unique_ptr<NetworkPathMonitor> makeSystemNetworkPathMonitor() {
    return std::make_unique<RtnetlinkPathMonitor>();
}

}  // namespace nadrel::network
