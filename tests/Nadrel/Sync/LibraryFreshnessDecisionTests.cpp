/*
 * Checks the choice between probing the server, refreshing the library and staying idle, as a
 * calculation over a trigger, a watermark, an in-flight flag, a deferred count and a time passed
 * in. Small builders make watermarks relative to one fixed time, and a table feeds them to
 * Decision::initial. The other tests cover the back-off delays that the table relies on, the text
 * of decisions, the evidence of a change and the JSON form of the watermark.
 */
#include "Nadrel/Server/LibraryScanFacts.hpp"
#include "Nadrel/Sync/LibraryFreshnessDecision.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using Decision = LibraryFreshnessDecision;
using Trigger = LibraryRefreshTrigger;
using Probe = Decision::ProbeReason;
using Refresh = Decision::RefreshReason;
using Idle = Decision::IdleReason;

// A fixed time lets rows sit exactly on a limit, such as 899 against 900 seconds.
const Date kNow = Date::fromReferenceSeconds(800'000'000);

Date ago(double seconds) { return kNow.addingSeconds(-seconds); }

// An hour is past both the 20-second recheck window and the longest back-off of 900 seconds, so a
// row built on this is held back just by what it changes.
LibraryFreshnessWatermark established() {
    LibraryFreshnessWatermark w;
    w.probedAt = ago(3600);
    w.refreshedAt = ago(3600);
    return w;
}

LibraryFreshnessWatermark failing(std::int64_t failures, double secondsAgo) {
    auto w = established();
    w.consecutiveFailures = failures;
    w.failedAt = ago(secondsAgo);
    return w;
}

// The rows pin the order of the rules as well as their results. A sync in flight wins even over a
// manual request; a manual request passes back-off and gives a probe even on an empty watermark;
// the deferred limit is applied before the never-established refresh.
TEST(LibraryFreshnessDecisionTest, FirstDecisionTable) {
    auto probedAgo = [](double seconds) {
        auto w = established();
        w.probedAt = ago(seconds);
        return w;
    };
    // A probe 10 seconds ago would stop an activation, yet a launch still probes. The missing
    // refresh date alone does not make the server never established.
    auto onlyProbed = [] {
        LibraryFreshnessWatermark w;
        w.probedAt = ago(10);
        return w;
    };
    const struct {
        const char* name;
        Trigger trigger;
        LibraryFreshnessWatermark watermark;
        bool inFlight;
        std::int64_t deferred;
        Decision expected;
    } cases[] = {
        {"in flight beats manual", Trigger::manual, established(), true, 0, Decision::idle(Idle::inFlight)},
        {"manual ignores back-off", Trigger::manual, failing(3, 1), false, 0, Decision::probe(Probe::manual)},
        {"failure exactly 60 s ago is over", Trigger::homeAppear, [] {
             auto w = failing(1, 60);
             w.probedAt = ago(30);
             return w;
         }(), false, 0, Decision::probe(Probe::foreground)},
        {"failure 59 s ago backs off before deferred", Trigger::deferred, failing(1, 59), false, 0,
         Decision::idle(Idle::backingOff)},
        {"twelve failures 899 s ago", Trigger::launch, failing(12, 899), false, 0, Decision::idle(Idle::backingOff)},
        {"twelve failures 900 s ago", Trigger::launch, failing(12, 900), false, 0, Decision::probe(Probe::launch)},
        {"failure in the future", Trigger::launch, failing(1, -30), false, 0, Decision::idle(Idle::backingOff)},
        {"failures without date never back off", Trigger::launch, [] {
             auto w = established();
             // Four failures would mean a 480-second delay, but without a failure date there is
             // nothing to count it from.
             w.consecutiveFailures = 4;
             return w;
         }(), false, 0, Decision::probe(Probe::launch)},
        {"deferred 14", Trigger::deferred, established(), false, 14, Decision::probe(Probe::deferred)},
        {"deferred 15", Trigger::deferred, established(), false, 15, Decision::idle(Idle::deferredLimitReached)},
        {"deferred limit on a never-synced server", Trigger::deferred, LibraryFreshnessWatermark::empty(), false, 15,
         Decision::idle(Idle::deferredLimitReached)},
        {"empty launch", Trigger::launch, LibraryFreshnessWatermark::empty(), false, 0,
         Decision::refresh(Refresh::neverEstablished)},
        {"empty home", Trigger::homeAppear, LibraryFreshnessWatermark::empty(), false, 0,
         Decision::refresh(Refresh::neverEstablished)},
        {"empty activation", Trigger::activation, LibraryFreshnessWatermark::empty(), false, 0,
         Decision::refresh(Refresh::neverEstablished)},
        {"empty manual", Trigger::manual, LibraryFreshnessWatermark::empty(), false, 0, Decision::probe(Probe::manual)},
        {"probed but never refreshed, launch", Trigger::launch, onlyProbed(), false, 0,
         Decision::probe(Probe::launch)},
        {"probed 20 s ago", Trigger::activation, probedAgo(20), false, 0, Decision::probe(Probe::foreground)},
        {"probed 19.9 s ago", Trigger::activation, probedAgo(19.9), false, 0, Decision::idle(Idle::checkedRecently)},
        {"refreshed but never probed", Trigger::homeAppear, [] {
             LibraryFreshnessWatermark w;
             // The recheck window runs from the last probe, so a refresh 5 seconds ago does not
             // hold the probe back.
             w.refreshedAt = ago(5);
             return w;
         }(), false, 0, Decision::probe(Probe::foreground)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Decision::initial(row.trigger, row.watermark, row.inFlight, row.deferred, kNow),
                  row.expected)
            << Decision::initial(row.trigger, row.watermark, row.inFlight, row.deferred, kNow).description();
    }
}

// The delay doubles from 60 seconds and is capped at 900: the fifth failure would give 60 * 16 =
// 960, so it is cut to 900, and later ones stay there.
TEST(LibraryFreshnessDecisionTest, BackoffDelaysAndDescriptions) {
    const LibraryFreshnessPolicy policy;
    const double expected[] = {60, 120, 240, 480, 900, 900, 900, 900, 900, 900};
    for (int failures = 1; failures <= 10; ++failures) {
        EXPECT_EQ(policy.backoffDelay(failures), expected[failures - 1]) << failures;
    }
    EXPECT_EQ(Decision::probe(Probe::foreground).description(), "freshness=probe trigger=foreground");
    EXPECT_EQ(Decision::refresh(Refresh::serverChanged).description(), "freshness=refresh reason=serverChanged");
    EXPECT_EQ(Decision::idle(Idle::checkedRecently).description(), "freshness=idle reason=checkedRecently");
    // Both sides carry the same reason name, so this shows that equality also covers the kind of
    // decision.
    EXPECT_NE(Decision::idle(Idle::probeUnavailable), Decision::refresh(Refresh::probeUnavailable));
    EXPECT_EQ(fromRawValue<LibraryRefreshTrigger>("homeAppear"), LibraryRefreshTrigger::homeAppear);
    EXPECT_FALSE(fromRawValue<LibraryRefreshTrigger>("Launch"));
}

TEST(LibraryScanFactsTest, ChangeEvidenceNeedsADateOrACount) {
    EXPECT_FALSE((LibraryScanFacts{true, std::nullopt, std::nullopt}).hasChangeEvidence());
    // A count of zero is still evidence, since what matters is that a value is present.
    EXPECT_TRUE((LibraryScanFacts{false, 0, std::nullopt}).hasChangeEvidence());
    EXPECT_TRUE((LibraryScanFacts{false, std::nullopt, kNow}).hasChangeEvidence());
}

TEST(LibraryFreshnessWatermarkTest, JsonForm) {
    LibraryFreshnessWatermark w;
    w.lastScan = Date::fromReferenceSeconds(100.5);
    w.songCount = 42;
    w.consecutiveFailures = 2;
    const auto encoded = json::encode(w);
    // Unset optionals are left out, so three set fields give three keys; the failure count is
    // written even when zero, as the empty watermark shows.
    EXPECT_EQ(encoded.size(), 3u);
    EXPECT_EQ(encoded["lastScan"], 100.5);
    EXPECT_EQ(json::decode<LibraryFreshnessWatermark>(encoded), w);
    EXPECT_EQ(json::dump(json::encode(LibraryFreshnessWatermark::empty())), R"({"consecutiveFailures":0})");

    const auto withUnknown =
        json::decode<LibraryFreshnessWatermark>(json::parse(R"({"consecutiveFailures":1,"x":true,"failedAt":null})"));
    EXPECT_EQ(withUnknown.consecutiveFailures, 1);
    EXPECT_FALSE(withUnknown.failedAt);
    // The failure count is required and must be a number, and a date must not be text; each input
    // breaks one of these rules.
    for (const char* bad : {R"({"songCount":3})", R"({"consecutiveFailures":"1"})",
                            R"({"consecutiveFailures":0,"probedAt":"yesterday"})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(json::decode<LibraryFreshnessWatermark>(json::parse(bad)), json::DecodingError);
    }
}

}  // namespace
}  // namespace nadrel
