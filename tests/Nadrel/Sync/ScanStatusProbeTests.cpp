#include "SyncTestSupport.hpp"

namespace nadrel::testing {
namespace {

using Reply = FakeCatalogueServer::Reply;
using Route = NavidromeRoute;

constexpr const char* kFacts = R"("scanStatus":{"scanning":true,"count":42,"lastScan":"2024-05-06T07:08:09Z"})";

/// Scan-status replies the probe tells apart.
enum class Answer { facts, errorReply, silence };

class ScanStatusProbeTest : public SyncFixture {
protected:
    FakeCatalogueServer lan{catalogue(0)};
    FakeCatalogueServer publicRoute{publicCatalogue(0)};

    static void answer(FakeCatalogueServer& server, Answer answer) {
        switch (answer) {
            case Answer::facts:
                server.clearOverride("getScanStatus");
                server.setScanStatus(kFacts);
                return;
            case Answer::errorReply:
                // The server answered, but with no scan status.
                server.override("getScanStatus", [](const http::LoopbackRequest&) {
                    return std::optional<Reply>(Reply{500, "busy"});
                });
                return;
            case Answer::silence:
                server.override("getScanStatus", [](const http::LoopbackRequest&) {
                    return std::optional<Reply>(Reply{200, "", Reply::Mode::close});
                });
                return;
        }
    }

    NadrelServer twoRoutes() { return serverAt(lan.origin(), publicRoute.origin()); }
    void install(const NadrelServer& server, Route route) {
        ASSERT_TRUE(authority.installRoute(route, server.id, authority.currentGeneration()));
    }
    std::optional<LibraryScanFacts> probe(const NadrelServer& server) {
        return coordinator->probeScanStatus(server, credentials, {});
    }
    std::vector<std::string> lines(std::string_view fragment) { return capture.sink().linesContaining(fragment); }
    std::int64_t failures(const NadrelServer& server, Route route) {
        return authority.health(server.id, route).consecutiveTransportFailures;
    }
};

TEST_F(ScanStatusProbeTest, ASingleSilentRouteIsRetriedOnceAndThenCountedAsFailed) {
    const auto server = serverAt("http://127.0.0.1:" + std::to_string(http::unusedLoopbackPort()));
    EXPECT_EQ(probe(server), std::nullopt);
    EXPECT_EQ(lines("probe="), (std::vector<std::string>{"[navidrome] probe=retrying-all routes=lan"}));
    EXPECT_EQ(failures(server, Route::lan), 1);
}

TEST_F(ScanStatusProbeTest, TheInstalledRouteIsReplacedOnlyWhenItStoppedAnswering) {
    const struct {
        const char* name;
        Route installed;
        bool invalidated;
    } rows[] = {
        {"installed local route went silent", Route::lan, true},
        {"installed public route", Route::public_, false},
    };
    answer(lan, Answer::silence);
    answer(publicRoute, Answer::facts);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.sink().clear();
        auto server = twoRoutes();
        server.id = std::string("server-") + row.name;
        install(server, row.installed);
        const auto generation = authority.currentGeneration();

        const auto facts = probe(server);
        ASSERT_TRUE(facts);
        EXPECT_TRUE(facts->isScanning);
        EXPECT_EQ(facts->songCount, 42);
        EXPECT_EQ(facts->lastScan, Date::fromUnixSeconds(1714979289));
        EXPECT_EQ(authority.installedRoute(server.id), Route::public_);
        EXPECT_TRUE(authority.health(server.id, Route::public_).lastReachableAt);
        EXPECT_EQ(failures(server, Route::lan), 0);  // first pass only
        if (row.invalidated) {
            EXPECT_EQ(lines("reason="), (std::vector<std::string>{
                                            "[navidrome] route generation=" + std::to_string(generation + 1) +
                                            " reason=installed-lan-unreachable-replaced-by-public"}));
        } else {
            EXPECT_TRUE(lines("reason=").empty());
            EXPECT_EQ(authority.currentGeneration(), generation);
        }
        EXPECT_TRUE(lines("probe=").empty());
    }
}

TEST_F(ScanStatusProbeTest, RoutesWithoutFactsAreTriedTwiceAndReportedAsExhausted) {
    const struct {
        const char* name;
        Answer answer;
        const char* lastFailure;
    } rows[] = {
        {"both answer without a scan status", Answer::errorReply, "none"},
        {"neither answers", Answer::silence, "endpointUnreachable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.sink().clear();
        answer(lan, row.answer);
        answer(publicRoute, row.answer);
        auto server = twoRoutes();
        server.id = std::string("server-") + row.name;
        const auto lanAsked = lan.count("getScanStatus");

        const bool answered = row.answer == Answer::errorReply;
        // A route that answered without a status gives facts without evidence.
        EXPECT_EQ(probe(server), answered ? std::optional<LibraryScanFacts>(LibraryScanFacts{}) : std::nullopt);
        EXPECT_EQ(lines("probe="),
                  (std::vector<std::string>{"[navidrome] probe=retrying-all routes=lan,public",
                                            std::string("[navidrome] probe=scan-status routes=exhausted lastFailure=") +
                                                row.lastFailure}));
        EXPECT_EQ(failures(server, Route::lan), answered ? 0 : 1);
        EXPECT_EQ(failures(server, Route::public_), answered ? 0 : 1);
        EXPECT_EQ(authority.installedRoute(server.id),
                  answered ? std::optional<Route>(Route::public_) : std::nullopt);
        // Two passes; a silent route is not asked a second time by the client.
        EXPECT_EQ(lan.count("getScanStatus") - lanAsked, answered ? 4 : 2);
    }
}

TEST_F(ScanStatusProbeTest, OutcomesOfAnOlderGenerationAreDropped) {
    // The network path changes while the public route answers with facts.
    answer(lan, Answer::silence);
    publicRoute.override("getScanStatus", [&](const http::LoopbackRequest&) -> std::optional<Reply> {
        authority.networkPathChanged();
        return Reply{200, FakeSubsonicServer::ok(kFacts)};
    });
    auto server = twoRoutes();
    EXPECT_EQ(probe(server), std::nullopt);
    EXPECT_EQ(lines("stale-outcome"),
              (std::vector<std::string>{"[navidrome] route=public state=stale-outcome ignored generation=0 current=1"}));
    EXPECT_EQ(authority.installedRoute(server.id), std::nullopt);

    // The installed local route never answers, the public one answers
    // without a status: each pass replaces the installed route, and the
    // second pass's failure of the local route belongs to the old generation.
    capture.sink().clear();
    answer(publicRoute, Answer::errorReply);
    server.id = "replaced twice";
    install(server, Route::lan);
    const auto generation = authority.currentGeneration();
    EXPECT_EQ(probe(server), LibraryScanFacts{});
    EXPECT_EQ(lines("reason=installed-lan-unreachable-replaced-by-public").size(), 2u);
    EXPECT_EQ(lines("stale-failure"), (std::vector<std::string>{"[navidrome] route=lan state=stale-failure ignored generation=" +
                                                                std::to_string(generation) + " current=" +
                                                                std::to_string(generation + 1)}));
    EXPECT_EQ(failures(server, Route::lan), 0);
    EXPECT_EQ(authority.installedRoute(server.id), Route::public_);
    EXPECT_EQ(authority.currentGeneration(), generation + 2);
}

}  // namespace
}  // namespace nadrel::testing
