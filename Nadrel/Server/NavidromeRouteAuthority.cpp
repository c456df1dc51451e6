#include "Nadrel/Server/NavidromeRouteAuthority.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"

#include <algorithm>

namespace nadrel {

NavidromeRouteAuthority& NavidromeRouteAuthority::shared() {
    static NavidromeRouteAuthority authority;
    return authority;
}

std::vector<NavidromeRoute> NavidromeRouteAuthority::routes(const NadrelServer& server, Date now) const {
    std::vector<NavidromeRoute> order{NavidromeRoute::lan};
    if (server.publicBaseURL) order.push_back(NavidromeRoute::public_);
    MutexLock lock(mutex_);
    const auto it = preference_.find(server.id);
    if (it == preference_.end() || now.secondsSince(it->second.at) >= kPreferenceLifetime) return order;
    const auto preferred = std::find(order.begin(), order.end(), it->second.route);
    if (preferred != order.end()) std::rotate(order.begin(), preferred, preferred + 1);
    return order;
}

void NavidromeRouteAuthority::applySuccess(const std::string& serverID, NavidromeRoute route, Date at) {
    preference_.insert_or_assign(serverID, Preference{route, at});
    auto& health = health_[serverID][route];
    health.lastReachableAt = at;
    health.consecutiveTransportFailures = 0;
}

void NavidromeRouteAuthority::applyTransportFailure(const std::string& serverID, NavidromeRoute route, Date at) {
    auto& health = health_[serverID][route];
    health.lastTransportFailureAt = at;
    health.consecutiveTransportFailures += 1;
    if (const auto it = preference_.find(serverID); it != preference_.end() && it->second.route == route)
        preference_.erase(it);
}

void NavidromeRouteAuthority::recordSuccess(const std::string& serverID, NavidromeRoute route, Date at) {
    MutexLock lock(mutex_);
    applySuccess(serverID, route, at);
}

void NavidromeRouteAuthority::recordTransportFailure(const std::string& serverID, NavidromeRoute route, Date at) {
    MutexLock lock(mutex_);
    applyTransportFailure(serverID, route, at);
}

void NavidromeRouteAuthority::networkPathChanged() {
    std::uint64_t generation = 0;
    {
        MutexLock lock(mutex_);
        generation = ++generation_;
        preference_.clear();
        health_.clear();
    }
    runtimeLog("navidrome", "route generation=" + std::to_string(generation) + " reason=network-path-changed");
}

std::string NavidromeRouteAuthority::summary(const std::string& serverID) const {
    MutexLock lock(mutex_);
    std::string text = "preferred=";
    const auto preferred = preference_.find(serverID);
    text += preferred == preference_.end() ? std::string("default") : std::string(rawText(preferred->second.route));
    const auto health = health_.find(serverID);
    if (health != health_.end() && !health->second.empty()) {
        std::vector<std::string> items;
        for (const auto& [route, entry] : health->second)
            items.push_back(std::string(rawText(route)) + ":" + std::to_string(entry.consecutiveTransportFailures));
        std::sort(items.begin(), items.end());
        text += " failures=";
        for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : ",") + items[i];
    }
    return text;
}

std::uint64_t NavidromeRouteAuthority::invalidate(const std::string& serverID, const std::string& reason) {
    std::uint64_t generation = 0;
    {
        MutexLock lock(mutex_);
        installedRoute_.erase(serverID);
        preference_.erase(serverID);
        generation = ++generation_;
    }
    runtimeLog("navidrome", "route generation=" + std::to_string(generation) + " reason=" + reason);
    return generation;
}

std::uint64_t NavidromeRouteAuthority::currentGeneration() const {
    MutexLock lock(mutex_);
    return generation_;
}

std::optional<NavidromeRoute> NavidromeRouteAuthority::installedRoute(const std::string& serverID) const {
    MutexLock lock(mutex_);
    const auto it = installedRoute_.find(serverID);
    if (it == installedRoute_.end()) return std::nullopt;
    return it->second;
}

bool NavidromeRouteAuthority::recordSuccessIfCurrent(const std::string& serverID, NavidromeRoute route, Date at,
                                                     std::uint64_t generation) {
    std::uint64_t current = 0;
    {
        MutexLock lock(mutex_);
        current = generation_;
        if (generation == current) {
            applySuccess(serverID, route, at);
            return true;
        }
    }
    runtimeLog("navidrome", "route=" + std::string(rawText(route)) + " state=stale-outcome ignored generation=" +
                                std::to_string(generation) + " current=" + std::to_string(current));
    return false;
}

bool NavidromeRouteAuthority::recordTransportFailureIfCurrent(const std::string& serverID, NavidromeRoute route,
                                                              Date at, std::uint64_t generation) {
    std::uint64_t current = 0;
    {
        MutexLock lock(mutex_);
        current = generation_;
        if (generation == current) {
            applyTransportFailure(serverID, route, at);
            return true;
        }
    }
    runtimeLog("navidrome", "route=" + std::string(rawText(route)) + " state=stale-failure ignored generation=" +
                                std::to_string(generation) + " current=" + std::to_string(current));
    return false;
}

bool NavidromeRouteAuthority::installRoute(NavidromeRoute route, const std::string& serverID,
                                           std::uint64_t generation) {
    MutexLock lock(mutex_);
    if (generation != generation_) return false;
    installedRoute_.insert_or_assign(serverID, route);
    return true;
}

NavidromeRouteAuthority::RouteHealth NavidromeRouteAuthority::health(const std::string& serverID,
                                                                     NavidromeRoute route) const {
    MutexLock lock(mutex_);
    const auto server = health_.find(serverID);
    if (server == health_.end()) return {};
    const auto entry = server->second.find(route);
    return entry == server->second.end() ? RouteHealth{} : entry->second;
}

}  // namespace nadrel
