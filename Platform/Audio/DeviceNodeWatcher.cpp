/*
 * Runs one thread that sleeps in poll on an inotify descriptor and an eventfd, and calls back once
 * for a batch of relevant events. The constructor sets up both descriptors and the watches before
 * it starts the thread; from then on only the thread changes the folder watch. The destructor
 * wakes the thread through the eventfd, joins it and only then closes the descriptors, so it must
 * not run inside the callback.
 */
#include "Platform/Audio/DeviceNodeWatcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

namespace nadrel::audio {

namespace {

// IN_ATTRIB is included because a node's permissions can change after its creation, and it may
// become openable only then.
constexpr std::uint32_t kNodeEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;

bool isSoundNode(std::string_view name) {
    return name.starts_with("pcmC") || name.starts_with("controlC");
}

}  // namespace

DeviceNodeWatcher::DeviceNodeWatcher(std::filesystem::path folder, std::function<void()> changed)
    : folder_(std::move(folder)), changed_(std::move(changed)) {
    inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        const int error = errno;
        close(inotify_);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    parentWatch_ = inotify_add_watch(inotify_, folder_.parent_path().c_str(), IN_CREATE | IN_DELETE | IN_ONLYDIR);
    watchFolder();
    // One watch is enough, since the parent watch reports a folder that appears later. When both
    // fail, errno comes from the folder's attempt, the last one made.
    if (parentWatch_ < 0 && folderWatch_ < 0) {
        const int error = errno;
        close(inotify_);
        close(wake_);
        throw std::system_error(error, std::generic_category(), "inotify_add_watch " + folder_.string());
    }
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

DeviceNodeWatcher::~DeviceNodeWatcher() {
    thread_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    close(inotify_);
    close(wake_);
}

void DeviceNodeWatcher::watchFolder() {
    folderWatch_ = inotify_add_watch(inotify_, folder_.c_str(), kNodeEvents | IN_ONLYDIR);
}

void DeviceNodeWatcher::run(std::stop_token stop) {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (stop.stop_requested() || (fds[1].revents & POLLIN)) return;
        bool relevant = false;
        for (;;) {
            const ssize_t length = read(inotify_, buffer.data(), buffer.size());
            if (length <= 0) break;
            for (ssize_t offset = 0; offset < length;) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + offset, sizeof event);
                const std::string_view name =
                    event.len ? std::string_view(buffer.data() + offset + sizeof(inotify_event)) : std::string_view();
                if (event.wd == folderWatch_ && isSoundNode(name)) relevant = true;
                // The kernel sends IN_IGNORED when a watch is gone, for example because the folder
                // was deleted.
                if (event.wd == folderWatch_ && (event.mask & IN_IGNORED)) folderWatch_ = -1;
                if (event.wd == parentWatch_ && name == folder_.filename().string()) {
                    // Nodes created before this watch took hold raise no event of their own. The
                    // callback below covers them, so it has to come after the watch is set.
                    if (event.mask & IN_CREATE) watchFolder();
                    relevant = true;
                }
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            }
        }
        if (relevant) changed_();
    }
}

}  // namespace nadrel::audio
