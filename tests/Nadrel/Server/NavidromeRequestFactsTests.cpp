#include "Nadrel/Server/NavidromeRequestFacts.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Http/HttpError.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using http::URLErrorCode;

void deliver(NavidromeRequestObserver& observer, http::HttpTransactionMetrics transaction, double interval) {
    observer.didFinishCollectingMetrics(http::HttpTaskMetrics{{transaction}, interval});
}

TEST(NavidromeRequestFacts, LineListsThePhasesThatHappened) {
    http::HttpTransactionMetrics t;
    t.fetchStart = 0;
    t.connectStart = 0.001;
    t.connectEnd = 0.004;
    t.requestStart = 0.005;
    t.responseStart = 0.046;
    t.responseEnd = 0.0525;
    NavidromeRequestObserver observer;
    deliver(observer, t, 0.06);
    const NavidromeRequestFacts facts("getAlbum.view", NavidromeRequestClass::metadataLight, "lan", 200, 812,
                                      std::nullopt, observer);
    EXPECT_EQ(facts.logLine(),
              "api=getAlbum.view route=lan class=metadataLight connect=3ms ttfb=41ms body=6ms total=52ms bytes=812 "
              "status=200 outcome=ok");
    EXPECT_TRUE(facts.connectionEstablished);
    EXPECT_FALSE(facts.alwaysLogged());
}

TEST(NavidromeRequestFacts, MissingMetricsAndReusedConnections) {
    const NavidromeRequestObserver none;
    const NavidromeRequestFacts bare("ping.view", NavidromeRequestClass::capabilityProbe, "public", std::nullopt, 0,
                                     NavidromeRequestFailure::connectionTimedOut(), none);
    EXPECT_EQ(bare.logLine(), "api=ping.view route=public class=capabilityProbe total=0ms bytes=0 "
                              "outcome=connectionTimedOut");
    EXPECT_FALSE(bare.connectionEstablished);

    http::HttpTransactionMetrics reused;
    reused.reusedConnection = true;
    NavidromeRequestObserver observer;
    deliver(observer, reused, 2.5);
    EXPECT_TRUE(observer.connectionEstablished());
    const NavidromeRequestFacts slow("x.view", NavidromeRequestClass::metadataLight, "lan", 200, 1, std::nullopt,
                                     observer);
    EXPECT_EQ(slow.totalMilliseconds, 2500) << "task interval when the response end is missing";
    EXPECT_TRUE(slow.alwaysLogged());
}

TEST(NavidromeRequestFacts, LoggingThresholds) {
    NavidromeRequestFacts facts;
    facts.requestClass = NavidromeRequestClass::metadataLight;
    facts.totalMilliseconds = 1499;
    EXPECT_FALSE(facts.alwaysLogged());
    facts.totalMilliseconds = 1500;
    EXPECT_TRUE(facts.alwaysLogged());
    facts.totalMilliseconds = 1;
    facts.requestClass = NavidromeRequestClass::metadataHeavy;
    EXPECT_TRUE(facts.alwaysLogged());
}

TEST(NavidromeRequestFacts, ElapsedMilliseconds) {
    EXPECT_EQ(elapsedMilliseconds(std::nullopt, 1.0), std::nullopt);
    EXPECT_EQ(elapsedMilliseconds(1.0, 1.0019), 1);
    EXPECT_EQ(elapsedMilliseconds(2.0, 1.0), 0) << "instants in the wrong order";
}

TEST(NavidromeRequestFacts, ClassifiesTransportFailures) {
    struct Row {
        const char* name;
        std::exception_ptr error;
        bool established;
        NavidromeRequestFailure expected;
    };
    auto url = [](URLErrorCode code) { return std::make_exception_ptr(http::HttpError(code)); };
    const Row rows[] = {
        {"cancelled", url(URLErrorCode::cancelled), false, NavidromeRequestFailure::cancelled()},
        {"timeout connected", url(URLErrorCode::timedOut), true, NavidromeRequestFailure::serverResponseTimedOut()},
        {"timeout connecting", url(URLErrorCode::timedOut), false, NavidromeRequestFailure::connectionTimedOut()},
        {"refused", url(URLErrorCode::cannotConnectToHost), false, NavidromeRequestFailure::endpointUnreachable()},
        {"expired", url(URLErrorCode::serverCertificateHasBadDate), true,
         NavidromeRequestFailure::endpointUnreachable()},
        {"unknown root", url(URLErrorCode::serverCertificateHasUnknownRoot), true,
         NavidromeRequestFailure::other("urlerror(-1203)")},
        {"task cancellation", std::make_exception_ptr(CancellationError()), false,
         NavidromeRequestFailure::cancelled()},
        {"other error", std::make_exception_ptr(std::runtime_error("x")), false,
         NavidromeRequestFailure::other("std::runtime_error")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(classifyRequestFailure(row.error, row.established), row.expected);
    }
    EXPECT_EQ(NavidromeRequestFailure::httpStatus(404).description(), "httpStatus(404)");
    EXPECT_EQ(timeoutSeconds(NavidromeRequestClass::metadataHeavy), 45);
    EXPECT_EQ(timeoutSeconds(NavidromeRequestClass::download), 30);
}

}  // namespace
}  // namespace nadrel
