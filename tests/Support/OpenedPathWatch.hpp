#pragma once

// Whether this process opens any of some paths, for tests of code that must
// read only what it was given: a player that follows a reference movie
// opens whatever file, FIFO or device the movie names.
//
// fanotify tells which process opened a file, so opens by other programs
// (anything reading /etc/passwd) are left out; it needs CAP_SYS_ADMIN.
// Without it, inotify watches the same paths and counts every open of
// them, by this process or another: it can report an open that was not
// ours, never miss one.

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace nadrel::testing {

class OpenedPathWatch {
public:
    /// Watches `paths`, which must exist; throws when one cannot be watched.
    explicit OpenedPathWatch(const std::vector<std::filesystem::path>& paths) {
        fd_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ownOnly_ = fd_ >= 0;
        if (!ownOnly_) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error(std::string("no file watch: ") + std::strerror(errno));
        for (const auto& path : paths) {
            if (ownOnly_) {
                if (::fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN, AT_FDCWD, path.c_str()) != 0)
                    throw std::runtime_error("cannot watch " + path.string() + ": " + std::strerror(errno));
            } else {
                const int wd = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
                if (wd < 0) throw std::runtime_error("cannot watch " + path.string() + ": " + std::strerror(errno));
                watches_[wd] = path.string();
            }
        }
    }
    ~OpenedPathWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenedPathWatch(const OpenedPathWatch&) = delete;
    OpenedPathWatch& operator=(const OpenedPathWatch&) = delete;

    /// Whether the opens counted are this process's alone.
    bool ownOpensOnly() const { return ownOnly_; }

    /// The watched paths opened since the last call (events are queued by
    /// the kernel as the open happens, so none is missed).
    std::set<std::string> take() {
        std::set<std::string> opened;
        alignas(8) std::array<char, 8192> buffer{};
        for (;;) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got <= 0) break;
            if (ownOnly_) {
                auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer.data());
                auto length = got;
                for (; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
                    if (event->fd < 0) continue;
                    const auto path = pathOf(event->fd);
                    ::close(event->fd);
                    if (event->pid == ::getpid()) opened.insert(path);
                }
            } else {
                for (ssize_t at = 0; at < got;) {
                    auto* event = reinterpret_cast<inotify_event*>(buffer.data() + at);
                    if (const auto found = watches_.find(event->wd); found != watches_.end())
                        opened.insert(found->second);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                }
            }
        }
        return opened;
    }

private:
    static std::string pathOf(int fd) {
        std::error_code error;
        const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        return error ? "(unknown)" : path.string();
    }

    int fd_ = -1;
    bool ownOnly_ = false;
    std::map<int, std::string> watches_;
};

}  // namespace nadrel::testing
