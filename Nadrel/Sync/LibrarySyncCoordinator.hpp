#pragma once

#include "Nadrel/Library/LibraryRepository.hpp"
#include "Nadrel/Library/NadrelServer.hpp"
#include "Nadrel/Library/ServerCapabilities.hpp"
#include "Nadrel/Server/CustomHTTPHeaders.hpp"
#include "Nadrel/Server/LibraryScanFacts.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Nadrel/Server/NavidromeCredentials.hpp"
#include "Nadrel/Server/NavidromeRoute.hpp"
#include "Nadrel/Sync/LibraryFreshnessDecision.hpp"
#include "Nadrel/Sync/LibraryFreshnessPolicy.hpp"
#include "Nadrel/Sync/LibraryFreshnessWatermark.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/MainExecutor.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "SorvanCore/Streaming/SVStreamProfile.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace nadrel {

class ConnectionStore;
class LibrarySyncCancellation;
class NavidromeRouteAuthority;
class ResourceScheduler;
class Settings;

/// What production takes from the process and tests replace.
struct LibrarySyncCoordinatorEnvironment {
    Clock* clock = nullptr;                           // SteadyClock::shared()
    NavidromeRouteAuthority* routeAuthority = nullptr;  // NavidromeRouteAuthority::shared()
    Settings* settings = nullptr;                     // defaultSettings(), looked up at each write
    /// One session for every client; absent, each client gets an
    /// ephemeral session of its own made from the configuration below.
    std::shared_ptr<http::HttpSession> session;
    http::HttpSessionConfiguration ephemeralSessionConfiguration = ephemeralDefaults();

    /// Each transfer of an ephemeral session ends after 30 s in all; the
    /// requests' own time-outs stay idle time-outs.
    static constexpr double kEphemeralResourceTimeoutSeconds = 30;
    static http::HttpSessionConfiguration ephemeralDefaults() {
        http::HttpSessionConfiguration configuration;
        configuration.resourceTimeoutSeconds = kEphemeralResourceTimeoutSeconds;
        return configuration;
    }
};

/// Keeps the local library index in step with the one connected server:
/// loads the saved connection, connects a newly entered server, syncs the
/// catalogue over the local-network and public routes with failover, probes
/// the server's scan status and runs the freshness check that decides
/// between them.
///
/// An actor. Its only changing state is the freshness check's in-flight
/// flag, guarded by one private mutex that is never held across I/O, so
/// operations overlap freely: a connect may run while a freshness check
/// waits. Every operation blocks on the calling thread (run it on a worker)
/// and stops at its next checkpoint when `stop` is requested, throwing
/// CancellationError. Catalogue syncs themselves never overlap on one
/// database (the repository lets one run at a time).
class LibrarySyncCoordinator {
public:
    /// The saved server with everything needed to talk to it.
    struct SavedConnection {
        NadrelServer server;
        NavidromeCredentials credentials;
        CustomHTTPHeaders headers;  // empty when the server has none
        sorvan::SVStreamingPolicy streamingPolicy;
        bool operator==(const SavedConnection&) const = default;
    };

    /// A live session: the product of a connect, a sync run or a session opening.
    struct Result {
        NadrelServer server;
        NavidromeClient client;  // the route that answered
        std::optional<NavidromeClient> publicClient;  // present when the server has a public address
        ServerCapabilities capabilities;
        sorvan::SVStreamingPolicy streamingPolicy;
    };

    /// What one freshness check did.
    struct FreshnessOutcome {
        struct FollowUp {
            enum class Kind { none, recheckScanning };
            Kind kind = Kind::none;
            double afterSeconds = 0;  // recheckScanning: run a deferred check after this delay

            static FollowUp none() { return {}; }
            static FollowUp recheckScanning(double after) { return {Kind::recheckScanning, after}; }
            bool operator==(const FollowUp&) const = default;
        };

        LibraryRefreshTrigger trigger = LibraryRefreshTrigger::launch;
        LibraryFreshnessDecision decision = LibraryFreshnessDecision::idle(LibraryFreshnessDecision::IdleReason::inFlight);
        std::optional<LibraryScanFacts> scan;  // the last probe that answered
        std::optional<Result> session;
        std::optional<Result> committed;  // this check committed a catalogue; the same value as `session`
        LibraryFreshnessWatermark watermark;
        FollowUp followUp;
        std::int64_t durationMilliseconds = 0;
    };

    using ProgressCallback = LibraryRepository::SyncProgressCallback;

    using Environment = LibrarySyncCoordinatorEnvironment;

    static constexpr const char* kActiveServerIdentityKey = "nadrel.activeServer.identity.v1";

    LibrarySyncCoordinator(std::shared_ptr<LibraryRepository> repository, std::shared_ptr<ConnectionStore> connections,
                           std::shared_ptr<ResourceScheduler> scheduler, MainExecutor& main,
                           Environment environment = {});
    LibrarySyncCoordinator(const LibrarySyncCoordinator&) = delete;
    LibrarySyncCoordinator& operator=(const LibrarySyncCoordinator&) = delete;

    const LibraryFreshnessPolicy& freshnessPolicy() const noexcept { return freshnessPolicy_; }
    bool isFreshnessCheckInFlight() const;

    // --- saved connection and connect -----------------------------------

    /// None when no server is saved or its credentials are missing. Headers
    /// that cannot be read degrade to none, the streaming policy to the
    /// default. Throws the connection store's errors (files::FileError,
    /// json::DecodingError, KeychainStore::KeychainError) and NavidromeError
    /// (insecureServerURL, invalidServerURL) for a saved address that breaks
    /// the address rules.
    std::optional<SavedConnection> loadSavedConnection();

    /// Checks the entered addresses and headers (before any request), runs
    /// the first catalogue sync with persistence, then records the first
    /// freshness watermark. A Result means the server is saved and its
    /// catalogue committed. Throws NavidromeError (invalidServerURL,
    /// insecureServerURL), CustomHTTPHeaders::Error, KeychainStore::KeychainError
    /// when the keychain cannot store an item (before any request), and
    /// whatever runSync throws.
    Result connect(std::string_view serverAddress, const std::string& username, const std::string& password,
                   const CustomHTTPHeaders::Values& headers, const std::optional<std::string>& publicAddress,
                   std::stop_token stop = {});

    // --- sync run and session opening -----------------------------------

    /// A complete catalogue sync over the first route that works; a
    /// transport failure on a route that is not the last moves on to the
    /// next. With `persist` the connection is saved afterwards. Throws the
    /// last route's error, any non-transport error unchanged,
    /// NavidromeError (invalidServerURL) when no route could be tried, and
    /// the store's or keychain's error of the persistence (the catalogue
    /// then stays committed).
    Result runSync(const NadrelServer& server, const NavidromeCredentials& credentials,
                   const CustomHTTPHeaders& headers, bool persist,
                   const std::shared_ptr<LibrarySyncCancellation>& cancellation, const ProgressCallback& progress,
                   std::stop_token stop = {});

    /// The same route loop around a capability probe only. Throws as runSync
    /// (without the persistence).
    Result openSession(const NadrelServer& server, const NavidromeCredentials& credentials,
                       const CustomHTTPHeaders& headers, std::stop_token stop = {});

    // --- scan status and freshness ----------------------------------------

    /// The server's scan facts from the first route that gives them, after
    /// at most two passes over the routes. When no route gives facts but one
    /// answered all the same (an HTTP error status, a Subsonic error, a body
    /// that does not decode, a slow answer), facts without any evidence:
    /// not scanning, no count, no date. None when no route answered at all
    /// or the outcome went stale. Failures are absorbed (recorded with the route
    /// authority and logged); only CancellationError leaves it, since a
    /// cancelled probe says nothing about the server.
    std::optional<LibraryScanFacts> probeScanStatus(const NadrelServer& server, const NavidromeCredentials& credentials,
                                                    const CustomHTTPHeaders& headers, std::stop_token stop = {});

    /// Decides from the watermark, then from a scan-status probe, whether
    /// the index is fresh, and syncs, opens a session or stays idle. At most
    /// one check runs at a time (another returns idle(inFlight) at once).
    /// Throws the errors of loadSavedConnection and of a failed sync (after
    /// recording the failure in the watermark; a cancelled sync is not
    /// recorded as a failure of the server), and CancellationError.
    FreshnessOutcome checkFreshness(LibraryRefreshTrigger trigger, std::optional<SavedConnection> savedConnection,
                                    std::int64_t deferredScanRechecks,
                                    const std::shared_ptr<LibrarySyncCancellation>& cancellation,
                                    const ProgressCallback& progress, std::stop_token stop = {});

    /// Whether a failure means the route did not carry the request: the
    /// network case of NavidromeError, or HTTP 502, 503 or 504 (a gateway
    /// that could not reach the server). Nothing else moves to another route.
    static bool isTransportFailure(const std::exception_ptr& error) noexcept;

    /// The client of one route, or none when the server has no address for
    /// it. Shares the coordinator's session, or makes an ephemeral one.
    std::optional<NavidromeClient> makeClient(const NadrelServer& server, NavidromeRoute route,
                                              const NavidromeCredentials& credentials,
                                              const CustomHTTPHeaders& headers) const;

private:
    struct RouteSuccess {
        NavidromeClient client;
        ServerCapabilities capabilities;
    };
    template <typename Work>
    RouteSuccess firstWorkingRoute(const NadrelServer& server, const NavidromeCredentials& credentials,
                                   const CustomHTTPHeaders& headers, bool guardByGeneration, Work&& work);
    Result finishSession(const NadrelServer& server, const NavidromeCredentials& credentials,
                         const CustomHTTPHeaders& headers, RouteSuccess success);
    void storeActiveServerIdentity(const NadrelServer& server) noexcept;
    void recordWatermark(const LibraryFreshnessWatermark& watermark, const std::string& serverID) noexcept;
    std::int64_t millisecondsSince(Clock::TimePoint start) const;
    /// Whether the index holds at least one album of the server.
    bool indexHoldsAlbums(const std::string& serverID) const noexcept;
    bool beginFreshnessCheck();
    void endFreshnessCheck();

    std::shared_ptr<LibraryRepository> repository_;
    std::shared_ptr<ConnectionStore> connections_;
    std::shared_ptr<ResourceScheduler> scheduler_;
    const LibraryFreshnessPolicy freshnessPolicy_{};
    NavidromeRouteAuthority& routeAuthority_;
    std::shared_ptr<http::HttpSession> session_;
    http::HttpSessionConfiguration ephemeralSessionConfiguration_;
    MainExecutor& main_;
    Clock& clock_;
    Settings* settings_;

    mutable Mutex mutex_;
    bool freshnessCheckInFlight_ GUARDED_BY(mutex_) = false;
};

}  // namespace nadrel
