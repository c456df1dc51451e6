#pragma once

#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Concurrency/SerialQueue.hpp"
#include "Platform/Network/NetworkPathMonitor.hpp"
#include "SorvanCore/Streaming/SVStreamProfile.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace nadrel {

class NavidromeRouteAuthority;

/// Watches the machine's network path and publishes the network context
/// (desktop, or cellular when the default route leaves through a wwan
/// device) on the main thread, and tells the route authority after every
/// path update, so a route preference never outlives a network change.
///
/// Path updates arrive on the serial queue "com.tarv.nadrel.network-context".
/// The update handler holds a ContextRelay, never the monitor: the relay
/// keeps only a weak reference, so the handler neither keeps the monitor
/// alive nor reaches it once its owner has let it go. The playback engine
/// creates the one monitor of the program.
class NetworkContextMonitor : public std::enable_shared_from_this<NetworkContextMonitor> {
public:
    using Observer = std::function<void(sorvan::SVStreamNetworkContext)>;

    /// Ends an observation when destroyed or reset.
    class Observation {
    public:
        Observation() = default;
        Observation(std::weak_ptr<NetworkContextMonitor> monitor, std::uint64_t id)
            : monitor_(std::move(monitor)), id_(id) {}
        ~Observation() { reset(); }
        Observation(Observation&& other) noexcept = default;
        Observation& operator=(Observation&& other) noexcept;
        void reset();

    private:
        std::weak_ptr<NetworkContextMonitor> monitor_;
        std::uint64_t id_ = 0;
    };

    /// Builds the monitor and starts watching at once; the first update
    /// follows soon. Cannot fail. `main` and `authority` outlive the monitor.
    static std::shared_ptr<NetworkContextMonitor> create(
        MainExecutor& main, NavidromeRouteAuthority& authority,
        std::unique_ptr<network::NetworkPathMonitor> pathMonitor = network::makeSystemNetworkPathMonitor());

    /// The program's monitor: the system's path monitor, and the process's
    /// route authority (NavidromeRouteAuthority::shared()).
    static std::shared_ptr<NetworkContextMonitor> create(MainExecutor& main);

    ~NetworkContextMonitor();
    NetworkContextMonitor(const NetworkContextMonitor&) = delete;
    NetworkContextMonitor& operator=(const NetworkContextMonitor&) = delete;

    /// The current context; starts as desktop. Changes only on the main thread.
    sorvan::SVStreamNetworkContext context() const;

    /// The observer runs on the main thread at every assignment of the
    /// context, also when the value stays the same.
    [[nodiscard]] Observation observe(Observer observer);

private:
    struct ContextRelay {
        Mutex lock;
        std::weak_ptr<NetworkContextMonitor> monitor GUARDED_BY(lock);
    };

    NetworkContextMonitor(MainExecutor& main, NavidromeRouteAuthority& authority,
                          std::unique_ptr<network::NetworkPathMonitor> pathMonitor);
    void publish(bool usesCellular);
    void removeObserver(std::uint64_t id);

    MainExecutor& main_;
    NavidromeRouteAuthority& authority_;
    mutable Mutex mutex_;
    sorvan::SVStreamNetworkContext context_ GUARDED_BY(mutex_) = sorvan::SVStreamNetworkContext::desktop;
    std::map<std::uint64_t, Observer> observers_ GUARDED_BY(mutex_);
    std::uint64_t nextObserverId_ GUARDED_BY(mutex_) = 1;
    // Declared before the path monitor, so the monitor (whose thread posts
    // to the queue) is destroyed first.
    SerialQueue queue_;
    std::unique_ptr<network::NetworkPathMonitor> pathMonitor_;
};

}  // namespace nadrel
