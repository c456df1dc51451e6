/*
 * Checks that a device has at most one owning attempt at a time, and that a sample rate counts as
 * verified only when it was read back close enough. A claim returns a token naming device and
 * attempt, and that same token is later needed to test or release the ownership. The first tests
 * walk this cycle on one thread, then a stress test races it over a few devices. The rate records
 * reuse the token as an identity only and need no claim.
 */
#include "SorvanCore/Output/SVCoreDeviceOwnershipRegistry.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <latch>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace sorvan {
namespace {

using Token = SVCoreDeviceRateOwnership;

TEST(SVCoreDeviceOwnershipRegistry, ClaimReleaseAndStaleTokens) {
    SVCoreDeviceOwnershipRegistry registry;

    const auto first = registry.claim(73, 1);
    ASSERT_EQ(first, (Token{73, 1}));
    EXPECT_EQ(registry.claim(73, 1), (Token{73, 1})) << "a repeat claim by the owner succeeds";
    EXPECT_EQ(registry.claim(73, 2), std::nullopt) << "another attempt is refused";
    EXPECT_EQ(registry.owner(73), 1u);
    EXPECT_TRUE(registry.isCurrent(*first));
    // A token is a plain value that anyone can build, so its attempt must match the present owner;
    // the right device alone is not enough.
    EXPECT_FALSE(registry.isCurrent({73, 2}));

    EXPECT_EQ(registry.claim(74, 2), (Token{74, 2})) << "other devices do not interfere";
    EXPECT_EQ(registry.owner(74), 2u);

    // Release is what lets another attempt in: the claim by attempt 2, refused above, succeeds
    // afterwards.
    ASSERT_TRUE(registry.release(*first));
    EXPECT_EQ(registry.owner(73), std::nullopt);
    ASSERT_EQ(registry.claim(73, 2), (Token{73, 2}));

    // A late clean-up of attempt 1 must not undo attempt 2.
    EXPECT_FALSE(registry.release(*first));
    EXPECT_FALSE(registry.isCurrent(*first));
    EXPECT_EQ(registry.owner(73), 2u);

    EXPECT_FALSE(registry.release({99, 1})) << "a device never claimed";
    EXPECT_EQ(registry.owner(99), std::nullopt);
}

TEST(SVCoreDeviceOwnershipRegistry, SharedIsOneInstanceSeparateFromOthers) {
    auto& shared = SVCoreDeviceOwnershipRegistry::shared();
    EXPECT_EQ(&shared, &SVCoreDeviceOwnershipRegistry::shared());
    constexpr std::uint32_t kDevice = 0xFFFF'FF01u;
    ASSERT_TRUE(shared.claim(kDevice, 5));
    SVCoreDeviceOwnershipRegistry independent;
    EXPECT_EQ(independent.owner(kDevice), std::nullopt);
    // The shared registry outlives this test, so a claim left behind would refuse this device to
    // other attempts in the same process.
    EXPECT_TRUE(shared.release({kDevice, 5}));
}

// Many attempts race for few devices. Each thread keeps the tokens it holds;
// a per-device holder slot catches two attempts owning one device at once,
// and stale tokens (already released) must never release or count as current.
TEST(SVCoreDeviceOwnershipRegistry, StressKeepsOneOwnerPerDevice) {
    SVCoreDeviceOwnershipRegistry registry;
    constexpr int kThreads = 8;
    constexpr int kRounds = 10000;
    constexpr std::uint32_t kDevices = 4;
    // Zero marks a free slot. That works because attempt IDs start at 1: thread 0 in round 0 uses
    // 0 * 1000000 + 0 + 1.
    std::array<std::atomic<std::uint64_t>, kDevices> holder{};
    std::atomic<int> violations{0};
    std::atomic<int> successfulClaims{0};
    // Holds each thread until all eight have arrived, so that the rounds overlap and early threads
    // do not run alone.
    std::latch start(kThreads);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and must live until the joins below.
        threads.emplace_back([&, t] {
            std::mt19937 random(1234u + static_cast<unsigned>(t));
            std::vector<Token> stale;
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                // Attempt IDs are unique across threads and rounds.
                const std::uint64_t attempt = static_cast<std::uint64_t>(t) * 1'000'000u + round + 1;
                const std::uint32_t device = random() % kDevices;
                const auto token = registry.claim(device, attempt);
                if (token) {
                    successfulClaims.fetch_add(1);
                    std::uint64_t expected = 0;
                    // The exchange succeeds only on a free slot, so it fails if another thread
                    // believes it owns this device at the same moment.
                    if (!holder[device].compare_exchange_strong(expected, attempt)) violations.fetch_add(1);
                    // While the token is held no other attempt can change the owner, so these
                    // reads must agree even under contention.
                    if (!registry.isCurrent(*token) || registry.owner(device) != attempt) violations.fetch_add(1);
                    if (registry.claim(device, attempt) != token) violations.fetch_add(1);
                    // The slot must be cleared before the release. In the opposite order another
                    // thread could claim the device, find the old attempt still in the slot and
                    // count a violation that never happened.
                    holder[device].store(0);
                    if (!registry.release(*token)) violations.fetch_add(1);
                    stale.push_back(*token);
                }
                // Stored tokens were released and their attempt IDs are not used again, so they
                // must stay invalid even while another attempt owns the same device.
                if (!stale.empty() && round % 7 == 0) {
                    const auto& old = stale[random() % stale.size()];
                    if (registry.release(old) || registry.isCurrent(old)) violations.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(violations.load(), 0);
    // Without this check a registry that refused every claim would pass with no violations.
    EXPECT_GT(successfulClaims.load(), 0);
    // Each successful claim was released in its own round, so no owner may remain once the threads
    // are joined.
    for (std::uint32_t device = 0; device < kDevices; ++device) EXPECT_EQ(registry.owner(device), std::nullopt);
}

TEST(SVCoreDeviceRateVerification, EvaluateAndSummary) {
    const Token token{73, 12};
    struct Row {
        const char* name;
        double requested;
        std::optional<double> observed;
        bool verified;
        const char* summary;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The difference must be below 0.5, not equal to it: 96000.4 passes and 96000.5 fails. The
    // summary drops fractions toward zero, so 44100.9 prints as 44100 and -44100.7 as -44100. A
    // failed row can therefore show equal rates, as 96000.5 does, and only the verified flag tells
    // them apart. NaN on either side fails but must still print.
    const Row rows[] = {
        {"equal", 96000, 96000.0, true, "device=73 attempt=12 requested=96000 observed=96000 verified=1"},
        {"within half a hertz", 96000, 96000.4, true, "device=73 attempt=12 requested=96000 observed=96000 verified=1"},
        {"exactly half a hertz", 96000, 96000.5, false,
         "device=73 attempt=12 requested=96000 observed=96000 verified=0"},
        {"not read back", 44100.9, std::nullopt, false,
         "device=73 attempt=12 requested=44100 observed=unknown verified=0"},
        {"observed NaN", 48000, nan, false, "device=73 attempt=12 requested=48000 observed=nan verified=0"},
        {"requested NaN", nan, 48000.0, false, "device=73 attempt=12 requested=nan observed=48000 verified=0"},
        {"negative", -44100.7, -44100.7, true, "device=73 attempt=12 requested=-44100 observed=-44100 verified=1"},
        {"zero", 0, 0.0, true, "device=73 attempt=12 requested=0 observed=0 verified=1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto record = SVCoreDeviceRateVerification::evaluate(token, row.requested, row.observed);
        EXPECT_EQ(record.verified, row.verified);
        EXPECT_EQ(record.diagnosticSummary(), row.summary);
        // A verified record returns the requested rate, not the one read back: 96000.4 observed
        // still gives 96000. An unverified record gives no rate.
        if (row.verified)
            EXPECT_EQ(record.verifiedSampleRate(), row.requested);
        else
            EXPECT_EQ(record.verifiedSampleRate(), std::nullopt);
    }
    // Two absent observed rates are equal; the initialiser keeps `verified` as given.
    EXPECT_EQ((SVCoreDeviceRateVerification{token, 44100, std::nullopt, true}),
              (SVCoreDeviceRateVerification{token, 44100, std::nullopt, true}));
    // The flag takes part in equality, so records with the same token and rates still differ by
    // their outcome.
    EXPECT_NE((SVCoreDeviceRateVerification{token, 44100, std::nullopt, true}),
              (SVCoreDeviceRateVerification{token, 44100, std::nullopt, false}));
}

}  // namespace
}  // namespace sorvan
