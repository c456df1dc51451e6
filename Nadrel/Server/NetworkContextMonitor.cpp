#include "Nadrel/Server/NetworkContextMonitor.hpp"

#include "Nadrel/Server/NavidromeRouteAuthority.hpp"

#include <vector>

namespace nadrel {

using sorvan::SVStreamNetworkContext;

NetworkContextMonitor::Observation& NetworkContextMonitor::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        reset();
        monitor_ = std::move(other.monitor_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void NetworkContextMonitor::Observation::reset() {
    if (auto monitor = monitor_.lock(); monitor && id_ != 0) monitor->removeObserver(id_);
    monitor_.reset();
    id_ = 0;
}

NetworkContextMonitor::NetworkContextMonitor(MainExecutor& main, NavidromeRouteAuthority& authority,
                                             std::unique_ptr<network::NetworkPathMonitor> pathMonitor)
    : main_(main),
      authority_(authority),
      queue_("com.tarv.nadrel.network-context"),
      pathMonitor_(std::move(pathMonitor)) {}

std::shared_ptr<NetworkContextMonitor> NetworkContextMonitor::create(
    MainExecutor& main, NavidromeRouteAuthority& authority, std::unique_ptr<network::NetworkPathMonitor> pathMonitor) {
    std::shared_ptr<NetworkContextMonitor> monitor(
        new NetworkContextMonitor(main, authority, std::move(pathMonitor)));
    auto relay = std::make_shared<ContextRelay>();
    {
        MutexLock lock(relay->lock);
        relay->monitor = monitor;
    }
    MainExecutor* mainExecutor = &main;
    monitor->pathMonitor_->start(monitor->queue_, [relay, mainExecutor](const network::NetworkPath& path) {
        const bool usesCellular = path.usesCellular;
        std::weak_ptr<NetworkContextMonitor> target;
        {
            MutexLock lock(relay->lock);
            target = relay->monitor;
        }
        // Only the weak reference travels on: a strong one released on this
        // queue would destroy the monitor (and join this queue) from its own
        // worker.
        if (target.expired()) return;
        mainExecutor->post([target, usesCellular] {
            if (auto alive = target.lock()) alive->publish(usesCellular);
        });
    });
    return monitor;
}

std::shared_ptr<NetworkContextMonitor> NetworkContextMonitor::create(MainExecutor& main) {
    return create(main, NavidromeRouteAuthority::shared(), network::makeSystemNetworkPathMonitor());
}

NetworkContextMonitor::~NetworkContextMonitor() { pathMonitor_->cancel(); }

SVStreamNetworkContext NetworkContextMonitor::context() const {
    MutexLock lock(mutex_);
    return context_;
}

NetworkContextMonitor::Observation NetworkContextMonitor::observe(Observer observer) {
    std::uint64_t id = 0;
    {
        MutexLock lock(mutex_);
        id = nextObserverId_++;
        observers_.emplace(id, std::move(observer));
    }
    // Monitors are only ever built by create(), so one shared owner exists.
    return Observation(weak_from_this(), id);
}

void NetworkContextMonitor::removeObserver(std::uint64_t id) {
    MutexLock lock(mutex_);
    observers_.erase(id);
}

void NetworkContextMonitor::publish(bool usesCellular) {
    const auto context = usesCellular ? SVStreamNetworkContext::cellular : SVStreamNetworkContext::desktop;
    std::vector<Observer> observers;
    {
        MutexLock lock(mutex_);
        context_ = context;
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(context);
    // Every path update, the first included and whether or not the context
    // changed, makes earlier route knowledge worthless.
    authority_.networkPathChanged();
}

}  // namespace nadrel
