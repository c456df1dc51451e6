#pragma once

#include <filesystem>
#include <functional>
#include <thread>

namespace nadrel::audio {

/// Watches the sound device nodes (/dev/snd) with inotify and calls `changed`
/// on its own thread whenever a PCM or control node appears or goes. When the
/// folder does not exist yet (no sound card was ever seen), it watches the
/// parent folder for it to appear.
class DeviceNodeWatcher {
public:
    /// Throws std::system_error when inotify cannot be set up.
    DeviceNodeWatcher(std::filesystem::path folder, std::function<void()> changed);
    /// Stops the thread; `changed` is not called after this returns.
    ~DeviceNodeWatcher();
    DeviceNodeWatcher(const DeviceNodeWatcher&) = delete;
    DeviceNodeWatcher& operator=(const DeviceNodeWatcher&) = delete;

private:
    void run(std::stop_token stop);
    void watchFolder();

    std::filesystem::path folder_;
    std::function<void()> changed_;
    int inotify_ = -1;
    int wake_ = -1;
    int folderWatch_ = -1;
    int parentWatch_ = -1;
    std::jthread thread_;
};

}  // namespace nadrel::audio
