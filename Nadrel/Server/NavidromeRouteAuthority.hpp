#pragma once

#include "Nadrel/Library/NadrelServer.hpp"
#include "Nadrel/Server/NavidromeRoute.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Time/Date.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// Remembers, per server, which route (local network or public) last
/// worked and how each route has fared, and answers in which order the
/// routes should be tried now. A generation counter changes whenever earlier
/// route knowledge becomes worthless (the network path changed, or a route
/// was given up), so that outcomes of work started under an older
/// generation can be recognised and dropped. Nothing is persisted.
///
/// An actor: every operation runs alone under the mutex and sees the
/// effects of all earlier ones. Log lines are written after the state
/// change, outside the lock.
class NavidromeRouteAuthority {
public:
    struct RouteHealth {
        std::optional<Date> lastReachableAt;
        std::optional<Date> lastTransportFailureAt;
        std::int64_t consecutiveTransportFailures = 0;
        bool operator==(const RouteHealth&) const = default;
    };

    /// How long a preference stays in force, in seconds.
    static constexpr double kPreferenceLifetime = 900;

    /// The one authority of the process, reset by the network context monitor.
    static NavidromeRouteAuthority& shared();

    /// [lan] without a public address, else [lan, public]; a preference
    /// younger than kPreferenceLifetime (strictly; one dated after `now` too)
    /// moves its route to the front.
    std::vector<NavidromeRoute> routes(const NadrelServer& server, Date now) const;

    void recordSuccess(const std::string& serverID, NavidromeRoute route, Date at);
    /// The caller decides what counts as a transport failure. A preference
    /// naming this route is removed; one for the other route stays.
    void recordTransportFailure(const std::string& serverID, NavidromeRoute route, Date at);

    /// Forgets every preference and all health, raises the generation and
    /// logs it. Installed routes stay.
    void networkPathChanged();

    /// "preferred=<route|default>" and, when the server has health entries,
    /// " failures=" with "route:count" items sorted as texts, joined by ",".
    std::string summary(const std::string& serverID) const;

    /// Gives up the server's installed route and preference (health stays),
    /// raises the generation, logs the reason and returns the new generation.
    std::uint64_t invalidate(const std::string& serverID, const std::string& reason);

    std::uint64_t currentGeneration() const;
    std::optional<NavidromeRoute> installedRoute(const std::string& serverID) const;

    // The generation-checked forms compare and act in one operation, so no
    // path change or invalidation can slip in between. Each returns whether
    // it acted; a stale outcome is logged (installRoute logs nothing).
    bool recordSuccessIfCurrent(const std::string& serverID, NavidromeRoute route, Date at,
                                std::uint64_t generation);
    bool recordTransportFailureIfCurrent(const std::string& serverID, NavidromeRoute route, Date at,
                                         std::uint64_t generation);
    bool installRoute(NavidromeRoute route, const std::string& serverID, std::uint64_t generation);

    /// The route's health (the initial health when it has no entry).
    RouteHealth health(const std::string& serverID, NavidromeRoute route) const;

private:
    struct Preference {
        NavidromeRoute route;
        Date at;
    };

    void applySuccess(const std::string& serverID, NavidromeRoute route, Date at) REQUIRES(mutex_);
    void applyTransportFailure(const std::string& serverID, NavidromeRoute route, Date at) REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::map<std::string, Preference> preference_ GUARDED_BY(mutex_);
    std::map<std::string, std::map<NavidromeRoute, RouteHealth>> health_ GUARDED_BY(mutex_);
    std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
    std::map<std::string, NavidromeRoute> installedRoute_ GUARDED_BY(mutex_);
};

}  // namespace nadrel
