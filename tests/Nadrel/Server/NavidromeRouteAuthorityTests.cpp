#include "Nadrel/Server/NavidromeRouteAuthority.hpp"
#include "Platform/Log/LogSink.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace nadrel {
namespace {

using Route = NavidromeRoute;

const Date kNow = Date::fromReferenceSeconds(800'000'000);

NadrelServer server(bool withPublic) {
    return {"https://music.example.org", "http://192.168.1.20", "user", "music.example.org",
            withPublic ? std::optional<std::string>("https://music.example.org") : std::nullopt};
}

TEST(NavidromeRouteAuthority, PreferenceOrdersRoutesUntilItIs900SecondsOld) {
    struct Row {
        const char* name;
        double preferenceAge;  // seconds before now; negative = dated after now
        std::vector<Route> expected;
    };
    const Row rows[] = {
        {"fresh", 0, {Route::public_, Route::lan}},
        {"899 s", 899, {Route::public_, Route::lan}},
        {"899.999 s", 899.999, {Route::public_, Route::lan}},
        {"exactly 900 s", 900, {Route::lan, Route::public_}},
        {"older", 5000, {Route::lan, Route::public_}},
        {"dated after now", -60, {Route::public_, Route::lan}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NavidromeRouteAuthority authority;
        authority.recordSuccess(server(true).id, Route::public_, kNow.addingSeconds(-row.preferenceAge));
        EXPECT_EQ(authority.routes(server(true), kNow), row.expected);
        // Without a public address only the local route exists.
        EXPECT_EQ(authority.routes(server(false), kNow), std::vector<Route>{Route::lan});
    }
    NavidromeRouteAuthority authority;
    EXPECT_EQ(authority.routes(server(true), kNow), (std::vector<Route>{Route::lan, Route::public_}));
}

TEST(NavidromeRouteAuthority, FailuresDropOnlyTheirOwnPreferenceAndCountUntilSuccess) {
    NavidromeRouteAuthority authority;
    const auto id = server(true).id;
    authority.recordSuccess(id, Route::public_, kNow);
    authority.recordTransportFailure(id, Route::lan, kNow.addingSeconds(1));
    EXPECT_EQ(authority.routes(server(true), kNow), (std::vector<Route>{Route::public_, Route::lan}));
    authority.recordTransportFailure(id, Route::public_, kNow.addingSeconds(2));
    authority.recordTransportFailure(id, Route::public_, kNow.addingSeconds(3));
    EXPECT_EQ(authority.routes(server(true), kNow), (std::vector<Route>{Route::lan, Route::public_}));
    EXPECT_EQ(authority.health(id, Route::public_),
              (NavidromeRouteAuthority::RouteHealth{kNow, kNow.addingSeconds(3), 2}));
    EXPECT_EQ(authority.summary(id), "preferred=default failures=lan:1,public:2");

    authority.recordSuccess(id, Route::lan, kNow.addingSeconds(4));
    EXPECT_EQ(authority.health(id, Route::lan),
              (NavidromeRouteAuthority::RouteHealth{kNow.addingSeconds(4), kNow.addingSeconds(1), 0}));
    EXPECT_EQ(authority.summary(id), "preferred=lan failures=lan:0,public:2");
    // An expired preference still shows in the summary.
    EXPECT_EQ(authority.routes(server(true), kNow.addingSeconds(5000)), (std::vector<Route>{Route::lan, Route::public_}));
    EXPECT_EQ(authority.summary(id), "preferred=lan failures=lan:0,public:2");
    EXPECT_EQ(authority.summary("never-seen"), "preferred=default");
    EXPECT_EQ(authority.health("never-seen", Route::lan), NavidromeRouteAuthority::RouteHealth{});
}

TEST(NavidromeRouteAuthority, PathChangeForgetsKnowledgeAndStaleOutcomesAreLoggedNotRecorded) {
    log::ScopedCapture capture;
    NavidromeRouteAuthority authority;
    const auto id = server(true).id;
    const auto before = authority.currentGeneration();
    ASSERT_TRUE(authority.recordSuccessIfCurrent(id, Route::public_, kNow, before));
    ASSERT_TRUE(authority.installRoute(Route::public_, id, before));

    authority.networkPathChanged();
    EXPECT_EQ(authority.currentGeneration(), before + 1);
    EXPECT_EQ(authority.routes(server(true), kNow), (std::vector<Route>{Route::lan, Route::public_}));
    EXPECT_EQ(authority.summary(id), "preferred=default");
    EXPECT_EQ(authority.installedRoute(id), Route::public_);  // installed routes survive path changes

    EXPECT_FALSE(authority.recordSuccessIfCurrent(id, Route::public_, kNow, before));
    EXPECT_FALSE(authority.recordTransportFailureIfCurrent(id, Route::lan, kNow, before));
    EXPECT_FALSE(authority.installRoute(Route::lan, id, before));
    EXPECT_EQ(authority.summary(id), "preferred=default");
    EXPECT_EQ(authority.installedRoute(id), Route::public_);

    EXPECT_TRUE(authority.recordTransportFailureIfCurrent(id, Route::lan, kNow, before + 1));
    EXPECT_EQ(authority.summary(id), "preferred=default failures=lan:1");

    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "[navidrome] route generation=1 reason=network-path-changed",
                                   "[navidrome] route=public state=stale-outcome ignored generation=0 current=1",
                                   "[navidrome] route=lan state=stale-failure ignored generation=0 current=1",
                               }));
}

TEST(NavidromeRouteAuthority, InvalidateGivesUpInstalledRouteAndPreferenceButKeepsHealth) {
    log::ScopedCapture capture;
    NavidromeRouteAuthority authority;
    const auto id = server(true).id;
    authority.recordSuccess(id, Route::lan, kNow);
    authority.recordTransportFailure(id, Route::public_, kNow);
    ASSERT_TRUE(authority.installRoute(Route::lan, id, 0));
    authority.installRoute(Route::lan, "other-server", 0);

    EXPECT_EQ(authority.invalidate(id, "installed-lan-unreachable-replaced-by-public"), 1u);
    EXPECT_EQ(authority.invalidate(id, "again"), 2u);
    EXPECT_EQ(authority.installedRoute(id), std::nullopt);
    EXPECT_EQ(authority.installedRoute("other-server"), Route::lan);
    EXPECT_EQ(authority.summary(id), "preferred=default failures=lan:0,public:1");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "[navidrome] route generation=1 reason=installed-lan-unreachable-replaced-by-public",
                                   "[navidrome] route generation=2 reason=again",
                               }));
}

TEST(NavidromeRouteAuthority, SharedInstanceIsOneForEveryThread) {
    const std::string id = "shared-instance-test";
    std::thread([&] {
        auto& shared = NavidromeRouteAuthority::shared();
        EXPECT_TRUE(shared.installRoute(Route::public_, id, shared.currentGeneration()));
    }).join();
    EXPECT_EQ(NavidromeRouteAuthority::shared().installedRoute(id), Route::public_);
    EXPECT_EQ(NavidromeRouteAuthority().installedRoute(id), std::nullopt);
    NavidromeRouteAuthority::shared().invalidate(id, "test-done");
    EXPECT_EQ(NavidromeRouteAuthority::shared().installedRoute(id), std::nullopt);
}

}  // namespace
}  // namespace nadrel
