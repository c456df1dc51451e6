#pragma once

#include "Platform/Network/NetworkPath.hpp"

#include <functional>
#include <memory>

namespace nadrel {
class SerialQueue;
}

namespace nadrel::network {

/// Watches the machine's network path over all interface types. After
/// start() the current path is delivered soon, then every changed path, each
/// through the handler on the given queue, one at a time.
class NetworkPathMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;

    virtual ~NetworkPathMonitor() = default;
    /// Starts watching. The queue must outlive the monitor (or its cancel()).
    /// Call once.
    virtual void start(SerialQueue& queue, Handler handler) = 0;
    /// Stops watching; no update is queued after it returns. Idempotent.
    virtual void cancel() noexcept = 0;
};

/// The system's monitor: rtnetlink over the network namespace of the
/// calling thread.
std::unique_ptr<NetworkPathMonitor> makeSystemNetworkPathMonitor();

}  // namespace nadrel::network
