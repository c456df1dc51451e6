#pragma once

#include "Platform/Network/NetworkPathMonitor.hpp"

#include <functional>
#include <string>
#include <thread>

namespace nadrel::network {

/// The path monitor over rtnetlink. It opens its sockets at construction, in
/// the network namespace of the constructing thread, subscribes to link,
/// address and route notifications, and after each burst of notifications
/// reads the links and the IPv4/IPv6 default routes afresh. A path is
/// delivered first after start() and then whenever it differs from the last
/// one delivered. "Cellular" means that the preferred default route (lowest
/// metric, main table) leaves through a wwan device.
///
/// When the sockets cannot be opened (a sandbox without netlink), the
/// monitor logs once and delivers a single path without a default route, so
/// its owner still sees the first update it waits for.
class RtnetlinkPathMonitor final : public NetworkPathMonitor {
public:
    /// Decides whether an interface is a mobile-broadband device.
    using WwanClassifier = std::function<bool(const std::string& interfaceName)>;

    explicit RtnetlinkPathMonitor(WwanClassifier isWwan = isWwanInterface);
    ~RtnetlinkPathMonitor() override;
    RtnetlinkPathMonitor(const RtnetlinkPathMonitor&) = delete;
    RtnetlinkPathMonitor& operator=(const RtnetlinkPathMonitor&) = delete;

    void start(SerialQueue& queue, Handler handler) override;
    void cancel() noexcept override;

    /// Whether the netlink sockets are open.
    bool isWatching() const noexcept { return eventsFd_ >= 0 && dumpFd_ >= 0 && wakeFd_ >= 0; }

    /// The default classifier: the kernel's device type "wwan" (sysfs
    /// uevent; set by the WWAN core and by usbnet's mobile-broadband
    /// drivers), or a name of the kernel's "wwan" or systemd's "ww" family.
    static bool isWwanInterface(const std::string& interfaceName);

private:
    void run(std::stop_token stop, SerialQueue* queue, Handler handler);

    WwanClassifier isWwan_;
    int eventsFd_ = -1;
    int dumpFd_ = -1;
    int wakeFd_ = -1;
    std::jthread reader_;
};

}  // namespace nadrel::network
