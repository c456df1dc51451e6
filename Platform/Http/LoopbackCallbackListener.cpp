#include "Platform/Http/LoopbackCallbackListener.hpp"

#include "Platform/Files/FileDescriptor.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <system_error>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace nadrel::http {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// After its answer a connection is read and discarded for a moment before
// it closes: closing with unread bytes makes the kernel send a reset, which
// can destroy the answer before the peer reads it.
constexpr auto kDrainTime = std::chrono::milliseconds(1000);
constexpr std::size_t kMaxDrainBytes = 4u * 1024u * 1024u;

std::string response(int status, std::string_view body) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonPhrase(status)) + "\r\n";
    text += "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    text += body;
    return text;
}

using files::FileDescriptor;

constexpr auto kAcceptPauseWhenOutOfDescriptors = std::chrono::milliseconds(100);

/// One accepted connection: reading its head, writing the answer, or
/// draining before it closes.
struct Peer {
    enum class Phase { reading, writing, draining };
    FileDescriptor socket;
    Phase phase = Phase::reading;
    std::string received;
    std::string answer;
    std::size_t sent = 0;
    std::size_t drained = 0;
    bool drainAfterAnswer = true;
    SteadyTime deadline;
};

}  // namespace

struct LoopbackCallbackListener::Impl {
    LoopbackCallbackHandler handler;
    Limits limits;
    FileDescriptor listenSocket;
    FileDescriptor wake;
    std::uint16_t port = 0;
    std::atomic<long> accepted{0}, answered{0}, refused{0}, timedOut{0}, evicted{0};
    std::atomic<std::size_t> openCount{0};
    std::list<Peer> peers;  // the listener thread's alone; oldest first
    // Out of descriptors with no connection to give up: the waiting one
    // keeps the listening socket ready, so it is not watched until then.
    SteadyTime acceptResumesAt{};
    std::thread thread;

    void run() noexcept;
    void turn();
    void acceptAll(SteadyTime now);
    /// False when the peer is finished and must close.
    bool serve(Peer& peer, short events, SteadyTime now);
    bool readHead(Peer& peer, SteadyTime now);
    void answer(Peer& peer, int status, std::string_view body, SteadyTime now);
    bool write(Peer& peer, SteadyTime now);
    bool drain(Peer& peer);
};

void LoopbackCallbackListener::Impl::run() noexcept {
    for (;;) {
        try {
            pollfd wakeFd{wake.get(), POLLIN, 0};
            if (::poll(&wakeFd, 1, 0) > 0) break;
            turn();
        } catch (...) {
            // Out of memory or a failure of the system: drop every
            // connection and go on listening after a pause (so a lasting
            // failure does not spin); the next turn starts clean.
            peers.clear();
            openCount = 0;
            pollfd wakeFd{wake.get(), POLLIN, 0};
            (void)::poll(&wakeFd, 1, 100);
        }
    }
    peers.clear();
    openCount = 0;
}

void LoopbackCallbackListener::Impl::turn() {
    std::vector<pollfd> fds;
    fds.reserve(peers.size() + 2);
    fds.push_back({wake.get(), POLLIN, 0});
    auto now = std::chrono::steady_clock::now();
    const bool accepting = now >= acceptResumesAt;
    fds.push_back({listenSocket.get(), static_cast<short>(accepting ? POLLIN : 0), 0});
    SteadyTime earliest = accepting ? now + std::chrono::hours(1) : acceptResumesAt;
    for (const auto& peer : peers) {
        fds.push_back({peer.socket.get(), static_cast<short>(peer.phase == Peer::Phase::writing ? POLLOUT : POLLIN), 0});
        earliest = std::min(earliest, peer.deadline);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(earliest - now, SteadyTime::duration::zero()));
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(wait.count(), 3'600'000)));
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    if (ready > 0 && fds[0].revents) return;  // stopping: run() sees it
    now = std::chrono::steady_clock::now();

    // Peers first (their pollfd entries follow the list's order), then new
    // connections, so an eviction never disturbs the indexes.
    std::size_t index = 2;
    for (auto it = peers.begin(); it != peers.end(); ++index) {
        const short events = ready > 0 ? fds[index].revents : short(0);
        bool keep = true;
        if (now >= it->deadline) {
            // Also a peer that trickles its head a byte at a time.
            if (it->phase == Peer::Phase::reading) ++timedOut;
            keep = false;
        } else if (events != 0) {
            keep = serve(*it, events, now);
        }
        it = keep ? std::next(it) : peers.erase(it);
    }
    if (ready > 0 && fds[1].revents) acceptAll(now);
    openCount = peers.size();
}

void LoopbackCallbackListener::Impl::acceptAll(SteadyTime now) {
    // A bounded batch per turn, so a flood of connections cannot starve
    // the ones already open.
    const auto most = std::max<std::size_t>(limits.maxConnections, 1);
    for (std::size_t i = 0; i < most; ++i) {
        FileDescriptor socket(::accept4(listenSocket.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (socket.get() < 0) {
            // Out of descriptors: the oldest connection makes room, or the
            // waiting one would keep the listening socket ready forever.
            if (errno == EMFILE || errno == ENFILE) {
                if (!peers.empty()) {
                    peers.pop_front();
                    ++evicted;
                } else {
                    acceptResumesAt = now + kAcceptPauseWhenOutOfDescriptors;
                }
            }
            return;  // EAGAIN, or a connection that vanished
        }
        ++accepted;
        while (peers.size() >= most) {
            peers.pop_front();
            ++evicted;
        }
        Peer peer;
        peer.socket = std::move(socket);
        peer.deadline = now + limits.readTimeout;
        peers.push_back(std::move(peer));
    }
}

bool LoopbackCallbackListener::Impl::serve(Peer& peer, short events, SteadyTime now) {
    switch (peer.phase) {
        case Peer::Phase::reading: return readHead(peer, now);
        case Peer::Phase::writing: return (events & (POLLERR | POLLHUP)) == 0 && write(peer, now);
        case Peer::Phase::draining: return drain(peer);
    }
    return false;
}

bool LoopbackCallbackListener::Impl::readHead(Peer& peer, SteadyTime now) {
    char chunk[4096];
    const auto got = ::recv(peer.socket.get(), chunk, sizeof chunk, 0);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0) return false;  // the peer went away before its head was whole
    const auto searchFrom = peer.received.size() < 3 ? 0 : peer.received.size() - 3;
    peer.received.append(chunk, static_cast<std::size_t>(got));
    const auto end = peer.received.find("\r\n\r\n", searchFrom);
    if (end == std::string::npos || end > limits.maxHeadBytes) {
        if (peer.received.size() <= limits.maxHeadBytes + 3) return true;
        answer(peer, 400, "The request is too large.", now);
        ++refused;
        return write(peer, now);
    }
    // A peer that sent exactly one head has nothing unread: its
    // connection can close as soon as the answer is out.
    peer.drainAfterAnswer = peer.received.size() != end + 4;
    const auto head = HttpRequestHead::parse(std::string_view(peer.received).substr(0, end));
    if (!head || head->contentLength != 0 || head->hasTransferEncoding) {
        answer(peer, 400, "The request is not valid.", now);
        ++refused;
        return write(peer, now);
    }
    LoopbackCallbackReply reply;
    try {
        reply = handler(*head);
    } catch (...) {
        reply = {500, "The request could not be handled."};
    }
    answer(peer, reply.status, reply.body, now);
    ++answered;
    return write(peer, now);
}

void LoopbackCallbackListener::Impl::answer(Peer& peer, int status, std::string_view body, SteadyTime now) {
    peer.received.clear();
    peer.received.shrink_to_fit();
    peer.answer = response(status, body);
    peer.sent = 0;
    peer.phase = Peer::Phase::writing;
    // The answer gets its own time to leave; a peer that reads nothing
    // loses it when this passes.
    peer.deadline = now + limits.readTimeout;
}

bool LoopbackCallbackListener::Impl::write(Peer& peer, SteadyTime now) {
    while (peer.sent < peer.answer.size()) {
        const auto put = ::send(peer.socket.get(), peer.answer.data() + peer.sent, peer.answer.size() - peer.sent,
                                MSG_NOSIGNAL);
        if (put < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        peer.sent += static_cast<std::size_t>(put);
    }
    if (!peer.drainAfterAnswer) return false;
    ::shutdown(peer.socket.get(), SHUT_WR);
    peer.phase = Peer::Phase::draining;
    peer.deadline = std::min(peer.deadline, now + kDrainTime);
    return true;
}

bool LoopbackCallbackListener::Impl::drain(Peer& peer) {
    char chunk[16384];
    const auto got = ::recv(peer.socket.get(), chunk, sizeof chunk, 0);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0) return false;
    peer.drained += static_cast<std::size_t>(got);
    return peer.drained < kMaxDrainBytes;
}

LoopbackCallbackListener::LoopbackCallbackListener(LoopbackCallbackHandler handler)
    : LoopbackCallbackListener(std::move(handler), Limits{}) {}

LoopbackCallbackListener::LoopbackCallbackListener(LoopbackCallbackHandler handler, Limits limits)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->limits = limits;
    impl_->listenSocket = FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (impl_->listenSocket.get() < 0) throw std::system_error(errno, std::generic_category(), "socket");
    impl_->wake = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (impl_->wake.get() < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(impl_->listenSocket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl_->listenSocket.get(), 64) != 0)
        throw std::system_error(errno, std::generic_category(), "bind on 127.0.0.1");
    socklen_t length = sizeof address;
    if (::getsockname(impl_->listenSocket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::system_error(errno, std::generic_category(), "getsockname");
    impl_->port = ntohs(address.sin_port);
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

LoopbackCallbackListener::~LoopbackCallbackListener() {
    const std::uint64_t one = 1;
    (void)!::write(impl_->wake.get(), &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t LoopbackCallbackListener::port() const noexcept { return impl_->port; }

std::string LoopbackCallbackListener::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

LoopbackCallbackListener::Counts LoopbackCallbackListener::counts() const noexcept {
    return Counts{impl_->accepted.load(), impl_->answered.load(), impl_->refused.load(), impl_->timedOut.load(),
                  impl_->evicted.load()};
}

std::size_t LoopbackCallbackListener::openConnections() const noexcept { return impl_->openCount.load(); }

}  // namespace nadrel::http
