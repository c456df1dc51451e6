// The sync run and the session opening: one piece of work tried on the
// server's routes in the route authority's order, moving on only after a
// transport failure.

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Server/ConnectionStore.hpp"
#include "Nadrel/Server/NavidromeError.hpp"
#include "Nadrel/Server/NavidromeRouteAuthority.hpp"
#include "Nadrel/Sync/LibrarySyncCoordinator.hpp"

namespace nadrel {

// Runs work on one route's client at a time and returns the first client whose work did not throw,
// together with the capabilities it gave. Routes for which makeClient yields nothing are passed
// over without a record. With two usable routes, a transport failure on the first is recorded and
// the second is tried; if that one fails too, its own error reaches the caller.
template <typename Work>
LibrarySyncCoordinator::RouteSuccess LibrarySyncCoordinator::firstWorkingRoute(
    const NadrelServer& server, const NavidromeCredentials& credentials, const CustomHTTPHeaders& headers,
    bool guardByGeneration, Work&& work) {
    const auto routes = routeAuthority_.routes(server, clock_.wallNow());
    // Taken before any work starts, so that a guarded record can be matched against the state in
    // which the attempt began.
    const std::uint64_t generation = routeAuthority_.currentGeneration();
    std::exception_ptr lastError;
    for (std::size_t index = 0; index < routes.size(); ++index) {
        const NavidromeRoute route = routes[index];
        auto client = makeClient(server, route, credentials, headers);
        if (!client) continue;
        try {
            ServerCapabilities capabilities = work(*client);
            const Date now = clock_.wallNow();
            // The result of the guarded record is not looked at: a stale generation affects the
            // bookkeeping, while the finished work is still returned.
            if (guardByGeneration) {
                // Logs the stale outcome itself when the path changed meanwhile.
                routeAuthority_.recordSuccessIfCurrent(server.id, route, now, generation);
            } else {
                routeAuthority_.recordSuccess(server.id, route, now);
            }
            return RouteSuccess{std::move(*client), std::move(capabilities)};
        } catch (...) {
            const auto error = std::current_exception();
            // An error that is not a transport failure ends the loop at once, leaving the
            // remaining routes untried. The second test also keeps routes[index + 1] below in
            // range: with two routes, index 0 gives 1 >= 2 and goes on, index 1 gives 2 >= 2 and
            // rethrows without recording a failure.
            if (!isTransportFailure(error) || index + 1 >= routes.size()) throw;
            const Date now = clock_.wallNow();
            if (guardByGeneration) {
                routeAuthority_.recordTransportFailureIfCurrent(server.id, route, now, generation);
            } else {
                routeAuthority_.recordTransportFailure(server.id, route, now);
            }
            runtimeLog("navidrome", "route=" + std::string(rawText(route)) + " state=transport-failed next=" +
                                        std::string(rawText(routes[index + 1])));
            lastError = error;
        }
    }
    // Reached when the last routes gave no client. An earlier transport failure then explains more
    // than the general error, which is left for the case where no route had a client.
    if (lastError) std::rethrow_exception(lastError);
    throw NavidromeError::invalidServerURL();
}

// Both callers come here after a route has worked, so a failed attempt does not change the stored
// active server. The public client is built separately, whichever route succeeded, and is passed
// on as makeClient returned it.
LibrarySyncCoordinator::Result LibrarySyncCoordinator::finishSession(const NadrelServer& server,
                                                                     const NavidromeCredentials& credentials,
                                                                     const CustomHTTPHeaders& headers,
                                                                     RouteSuccess success) {
    storeActiveServerIdentity(server);
    auto policy = connections_->streamingPolicy(server.id);
    auto publicClient = makeClient(server, NavidromeRoute::public_, credentials, headers);
    return Result{server, std::move(success.client), std::move(publicClient), std::move(success.capabilities),
                  std::move(policy)};
}

LibrarySyncCoordinator::Result LibrarySyncCoordinator::runSync(
    const NadrelServer& server, const NavidromeCredentials& credentials, const CustomHTTPHeaders& headers,
    bool persist, const std::shared_ptr<LibrarySyncCancellation>& cancellation, const ProgressCallback& progress,
    std::stop_token stop) {
    // Guarded, because the generation may move on while the commit runs, and an old outcome must
    // not be recorded under the new one.
    auto success = firstWorkingRoute(server, credentials, headers, true, [&](const NavidromeClient& client) {
        return repository_->commitRemoteSync(client, server.id, *scheduler_, ResourcePriority::foregroundFreshness,
                                             cancellation, progress, main_, stop);
    });
    // Saved after the commit, so a sync that throws leaves the stored connection as it was. The
    // freshness check passes false here.
    if (persist) {
        connections_->save(server, credentials);
        connections_->saveHeaders(headers, server.id);
    }
    runtimeLog("navidrome", "routes " + routeAuthority_.summary(server.id));
    return finishSession(server, credentials, headers, std::move(success));
}

// Gives the same kind of result as runSync but only probes capabilities, without a catalogue
// commit. Its route outcomes are recorded without the generation guard.
LibrarySyncCoordinator::Result LibrarySyncCoordinator::openSession(const NadrelServer& server,
                                                                   const NavidromeCredentials& credentials,
                                                                   const CustomHTTPHeaders& headers,
                                                                   std::stop_token stop) {
    auto success = firstWorkingRoute(server, credentials, headers, false, [&](const NavidromeClient& client) {
        return client.probeCapabilities(stop);
    });
    return finishSession(server, credentials, headers, std::move(success));
}

}  // namespace nadrel
