#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nadrel::network {

/// One snapshot of the machine's network path: the interface that carries
/// the default route and the interfaces that are up. The program asks only
/// whether the path uses a cellular interface; the rest tells one path from
/// the next, so a change of links or routes is a new path.
struct NetworkPath {
    /// The interface of the preferred default route; none when there is no
    /// default route (no network).
    std::optional<std::string> defaultInterface;
    /// The default route's interface is a mobile-broadband (wwan) device.
    bool usesCellular = false;
    /// Names of the links that are up with a carrier, sorted.
    std::vector<std::string> activeInterfaces;

    bool operator==(const NetworkPath&) const = default;
};

}  // namespace nadrel::network
