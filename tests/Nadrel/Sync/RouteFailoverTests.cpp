/*
 * Runs library syncs and a session opening against two loopback servers and checks when a failure
 * on the local route moves the work to the public one. The tests shape the servers' answers
 * through overrides, then read the outcome from the returned clients, the public server's request
 * counts, the route health kept by the authority and the captured log. Servers, counts, overrides
 * and log lines last for a whole test, so the order of steps and the clearing between them matter.
 */
#include "Nadrel/Sync/LibrarySyncCancellation.hpp"
#include "SyncTestSupport.hpp"

namespace nadrel::testing {
namespace {

using Reply = FakeCatalogueServer::Reply;
using Route = NavidromeRoute;

/// The local-network route on 127.0.0.1 (plain HTTP) and the public route
/// on 127.0.0.2 (HTTPS with the run-time test CA), one catalogue behind both.
class RouteFailoverTest : public SyncFixture {
protected:
    FakeCatalogueServer lan{catalogue(30)};
    FakeCatalogueServer publicRoute{publicCatalogue(30)};

    NadrelServer twoRoutes() { return serverAt(lan.origin(), publicRoute.origin()); }

    LibrarySyncCoordinator::Result sync(const NadrelServer& server, bool persist = false) {
        return runDraining(main, [&] {
            return coordinator->runSync(server, credentials, CustomHTTPHeaders::validating({{"X-Gate", "1"}}),
                                        persist, nullptr, {});
        });
    }

    // Matches the fragment anywhere in the log captured since the last clear, so an exact count
    // holds just when the caller clears the sink first or knows what came before.
    std::vector<std::string> navidromeLines(std::string_view fragment) {
        return capture.sink().linesContaining(fragment);
    }
};

// The ping comes before any library page, so its reply alone decides the route here. A 502, a 503,
// a cut or a refused connection moves on; a 500 or a well-formed Subsonic failure is an answer
// from the server, so the sync throws it without asking the public route.
TEST_F(RouteFailoverTest, OnlyTransportFailuresOfTheLocalRouteMoveToThePublicRoute) {
    const struct {
        const char* name;
        std::optional<Reply> lanPing;  // none: the local route refuses connections
        bool failsOver;
    } rows[] = {
        {"gateway unavailable", Reply{503, "unavailable"}, true},
        {"bad gateway", Reply{502, "bad gateway"}, true},
        {"connection cut", Reply{200, "", Reply::Mode::close}, true},
        {"connection refused", std::nullopt, true},
        {"server error", Reply{500, "boom"}, false},
        {"semantic error", Reply{200, FakeSubsonicServer::failed(0, "generic")}, false},
        {"wrong credentials", Reply{200, FakeSubsonicServer::failed(40, "wrong")}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.sink().clear();
        auto server = twoRoutes();
        if (row.lanPing) {
            lan.override("ping", [reply = *row.lanPing](const http::LoopbackRequest&) { return reply; });
        } else {
            server.baseURL = "http://127.0.0.1:" + std::to_string(http::unusedLoopbackPort());
        }
        // A server of its own per row, so route health starts afresh.
        server.id = std::string("server-") + row.name;
        // The public server is shared by the rows and its count keeps growing, so each row
        // compares with the value before its own sync.
        const auto publicPingsBefore = publicRoute.count("ping");

        if (row.failsOver) {
            const auto result = sync(server);
            EXPECT_EQ(result.client.routeLabel, "public");
            EXPECT_EQ(result.client.baseURL, publicRoute.origin());
            ASSERT_TRUE(result.publicClient);
            EXPECT_EQ(result.publicClient->routeLabel, "public");
            EXPECT_EQ(liveAlbums(server.id).size(), 30u);
            EXPECT_EQ(navidromeLines("state=transport-failed"),
                      (std::vector<std::string>{"[navidrome] route=lan state=transport-failed next=public"}));
            EXPECT_EQ(authority.health(server.id, Route::lan).consecutiveTransportFailures, 1);
            // One recorded failure is enough to put the public route first for this server.
            EXPECT_EQ(authority.routes(server, clock.wallNow()).front(), Route::public_);
            EXPECT_EQ(navidromeLines("[navidrome] routes "),
                      (std::vector<std::string>{"[navidrome] routes preferred=public failures=lan:1,public:0"}));
            // The custom header reached the public route too.
            EXPECT_EQ(publicRoute.count("ping"), publicPingsBefore + 1);
        } else {
            EXPECT_THROW(sync(server), NavidromeError);
            EXPECT_EQ(publicRoute.count("ping"), publicPingsBefore);
            EXPECT_TRUE(navidromeLines("transport-failed").empty());
            // An error that the server itself answered with does not count against the route's
            // health.
            EXPECT_EQ(authority.health(server.id, Route::lan).consecutiveTransportFailures, 0);
        }
        lan.clearOverride("ping");
    }
}

TEST_F(RouteFailoverTest, TheLastRouteAndNonTransportErrorsAreThrownUnchanged) {
    // Both routes fail in transport: the local route is passed over, the
    // public route's error is thrown.
    lan.override("ping", [](const http::LoopbackRequest&) { return std::optional<Reply>(Reply{503, ""}); });
    publicRoute.override("ping", [](const http::LoopbackRequest&) { return std::optional<Reply>(Reply{504, ""}); });
    try {
        sync(twoRoutes());
        FAIL();
    } catch (const NavidromeError& error) {
        // The replies differ, 503 locally and 504 publicly, so the status shows which route's
        // error came out.
        EXPECT_EQ(error.statusCode(), 504);
    }
    // One line for two failures: it is logged on moving to a next route, and the public route has
    // none.
    EXPECT_EQ(navidromeLines("transport-failed").size(), 1u);

    // A single route's transport failure is thrown with no failover line.
    capture.sink().clear();
    EXPECT_THROW(sync(serverAt(lan.origin())), NavidromeError);
    EXPECT_TRUE(navidromeLines("transport-failed").empty());
    lan.clearOverride("ping");
    publicRoute.clearOverride("ping");

    // A repeated page on the local route is not a transport failure.
    lan.setIgnoresOffset(true);
    // With the offset ignored, the second request returns the same 30 albums, so the page holds
    // nothing new and the sync refuses it.
    EXPECT_THROW(sync(twoRoutes()), LibraryRepository::SyncError);
    // The one ping is from the first sync of this test; neither this failure nor the cancellation
    // below adds another.
    EXPECT_EQ(publicRoute.count("ping"), 1);
    lan.setIgnoresOffset(false);

    // A cancelled sync is not either.
    auto cancellation = std::make_shared<LibrarySyncCancellation>();
    cancellation->cancel();
    EXPECT_THROW(runDraining(main, [&] {
                     return coordinator->runSync(twoRoutes(), credentials, {}, false, cancellation, {});
                 }),
                 CancellationError);
    EXPECT_EQ(publicRoute.count("ping"), 1);
    EXPECT_FALSE(coordinator->makeClient(serverAt(lan.origin()), Route::public_, credentials, {}));
}

TEST_F(RouteFailoverTest, OutcomesOfAnOlderGenerationAreLoggedAndDropped) {
    // The network path changes while the sync on the public route runs: the
    // success is not recorded, but the result stands and is persisted.
    lan.override("ping", [](const http::LoopbackRequest&) { return std::optional<Reply>(Reply{503, ""}); });
    const auto server = twoRoutes();
    // The artists are requested after the ping, so the generation moves from 0 to 1 in the middle
    // of the run. Returning nullopt lets the server give its normal answer.
    publicRoute.override("getArtists", [&](const http::LoopbackRequest&) -> std::optional<Reply> {
        authority.networkPathChanged();
        return std::nullopt;
    });
    const auto result = sync(server, true);
    EXPECT_EQ(result.client.routeLabel, "public");
    EXPECT_EQ(navidromeLines("stale-outcome"),
              (std::vector<std::string>{"[navidrome] route=public state=stale-outcome ignored generation=0 current=1"}));
    EXPECT_EQ(authority.health(server.id, Route::public_).lastReachableAt, std::nullopt);
    ASSERT_TRUE(connections->load());
    EXPECT_EQ(connections->load()->server, server);
    EXPECT_EQ(connections->loadHeaders(server.id), CustomHTTPHeaders::validating({{"X-Gate", "1"}}));

    // The path changes while the local route fails: the failure is dropped.
    capture.sink().clear();
    publicRoute.clearOverride("getArtists");
    // This run begins with generation 1, and the change to 2 comes before the reply, so the
    // failure is already out of date when it arrives.
    lan.override("ping", [&](const http::LoopbackRequest&) -> std::optional<Reply> {
        authority.networkPathChanged();
        return Reply{503, ""};
    });
    sync(server);
    EXPECT_EQ(navidromeLines("stale-failure"),
              (std::vector<std::string>{"[navidrome] route=lan state=stale-failure ignored generation=1 current=2"}));
    // Zero although the first sync failed on this route too, so a path change also drops the count
    // recorded before it.
    EXPECT_EQ(authority.health(server.id, Route::lan).consecutiveTransportFailures, 0);
    // The sync still moves to the public route: dropping the failure affects the health record,
    // not the failover.
    EXPECT_EQ(navidromeLines("transport-failed").size(), 1u);
}

TEST_F(RouteFailoverTest, SessionOpeningProbesTheNextRouteAndEverySuccessNamesTheActiveServer) {
    makeCoordinator(true);
    const auto server = serverAt("http://127.0.0.1:" + std::to_string(http::unusedLoopbackPort()),
                                 publicRoute.origin());
    // A policy file that does not decode gives the default policy.
    files::writeAtomically(folder / "connection" /
                               ("streaming-policy-" + ConnectionStore::encodedServerID(server.id) + ".json"),
                           "{not json");
    // Opening a session settles the route and names the active server without syncing: the checks
    // below find no album page requested and no saved connection.
    const auto result = coordinator->openSession(server, credentials, {});
    EXPECT_EQ(result.client.routeLabel, "public");
    EXPECT_EQ(result.streamingPolicy, sorvan::SVStreamingPolicy::defaultPolicy());
    EXPECT_EQ(result.capabilities.protocolBaseline, ServerProtocolBaseline::openSubsonic);
    EXPECT_EQ(result.client.session, result.publicClient->session);
    EXPECT_EQ(navidromeLines("transport-failed").size(), 1u);
    EXPECT_EQ(authority.health(server.id, Route::lan).consecutiveTransportFailures, 1);
    EXPECT_EQ(ConnectionStore::loadActiveServerIdentity(*settings), server);
    EXPECT_EQ(publicRoute.count("getAlbumList2"), 0);
    EXPECT_FALSE(connections->load());

    // A sync run without persistence names the active server as well, with
    // its own saved policy.
    settings->remove(LibrarySyncCoordinator::kActiveServerIdentityKey);
    // A policy that differs from the default shows that the saved one was read back, since an
    // unreadable file would give the default, as above.
    auto policy = sorvan::SVStreamingPolicy::defaultPolicy();
    policy.wifi.format = sorvan::SVStreamingFormat::mp3;
    policy.wifi.bitrateKbps = 320;
    connections->saveStreamingPolicy(policy, lan.origin());
    const auto synced = sync(serverAt(lan.origin()));
    EXPECT_EQ(synced.streamingPolicy, policy);
    EXPECT_FALSE(synced.publicClient);
    // The key was removed above, so this identity comes from the sync just run, although persist
    // was false.
    EXPECT_EQ(ConnectionStore::loadActiveServerIdentity(*settings), serverAt(lan.origin()));
}

}  // namespace
}  // namespace nadrel::testing
