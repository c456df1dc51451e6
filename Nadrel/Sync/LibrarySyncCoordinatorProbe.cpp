// The scan-status probe: asks each route in turn, twice over the list at
// most, keeps the route authority's picture of which route answers, and
// replaces an installed route that stopped answering.

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Server/NavidromeRequestFacts.hpp"
#include "Nadrel/Server/NavidromeRouteAuthority.hpp"
#include "Nadrel/Sync/LibrarySyncCoordinator.hpp"

#include <set>

namespace nadrel {

std::optional<LibraryScanFacts> LibrarySyncCoordinator::probeScanStatus(const NadrelServer& server,
                                                                        const NavidromeCredentials& credentials,
                                                                        const CustomHTTPHeaders& headers,
                                                                        std::stop_token stop) {
    const auto routes = routeAuthority_.routes(server, clock_.wallNow());
    const std::uint64_t generation = routeAuthority_.currentGeneration();
    // Read once: a replacement is decided against the state seen at the start.
    const std::optional<NavidromeRoute> installed = routeAuthority_.installedRoute(server.id);
    std::set<NavidromeRoute> unanswered;
    std::optional<NavidromeRequestFailure> lastFailure;
    // Many servers answer the scan status with an error of their own (an
    // HTTP status, a Subsonic error, a page of HTML). They did answer: the
    // route works, the server is there, it only gives no facts.
    bool answeredWithoutFacts = false;

    // For a route that answered: when the installed route is another one
    // that did not answer in this call, give it up. The generation that
    // later records of this answer must still match.
    const auto expectedGenerationAfterAnswer = [&](NavidromeRoute route) {
        if (installed && *installed != route && unanswered.contains(*installed)) {
            return routeAuthority_.invalidate(server.id, "installed-" + std::string(rawText(*installed)) +
                                                             "-unreachable-replaced-by-" +
                                                             std::string(rawText(route)));
        }
        return generation;
    };
    const auto recordAnswer = [&](NavidromeRoute route, std::uint64_t expected) {
        // Logs the stale outcome itself when the generation moved on.
        if (!routeAuthority_.recordSuccessIfCurrent(server.id, route, clock_.wallNow(), expected)) return false;
        routeAuthority_.installRoute(route, server.id, expected);
        return true;
    };

    for (const bool retried : {false, true}) {
        if (retried) {
            std::string names;
            for (const auto route : routes) {
                if (!names.empty()) names += ",";
                names += rawText(route);
            }
            runtimeLog("navidrome", "probe=retrying-all routes=" + names);
        }
        for (const auto route : routes) {
            const auto client = makeClient(server, route, credentials, headers);
            if (!client) continue;
            const ScanStatusResult result = client->scanStatus(stop);
            if (result.facts) {
                const auto expected = expectedGenerationAfterAnswer(route);
                if (recordAnswer(route, expected)) return result.facts;
                return std::nullopt;
            }
            if (result.answered) {
                // An answer without a scan status shows the route works, but
                // another route may still have the facts.
                if (recordAnswer(route, expectedGenerationAfterAnswer(route))) answeredWithoutFacts = true;
                continue;
            }
            unanswered.insert(route);
            lastFailure = NavidromeRequestFailure::endpointUnreachable();
            // The first pass forgives a single miss; only a route that stays
            // silent on the second pass counts as failed.
            if (retried) {
                routeAuthority_.recordTransportFailureIfCurrent(server.id, route, clock_.wallNow(), generation);
            }
        }
    }
    if (routes.size() >= 2) {
        runtimeLog("navidrome", "probe=scan-status routes=exhausted lastFailure=" +
                                    (lastFailure ? lastFailure->description() : std::string("none")));
    }
    // Facts without any evidence of change: the caller decides by the time
    // of its last sync, and opens a session, rather than count a failure
    // against a server that answered.
    if (answeredWithoutFacts) return LibraryScanFacts{};
    return std::nullopt;
}

}  // namespace nadrel
