#include "Platform/Power/LogindSleepMonitor.hpp"
#include "Platform/Log/LogSink.hpp"
#include "tests/Platform/Keychain/PrivateKeyring.hpp"
#include "tests/Support/SkipOrFail.hpp"
#include "tests/Support/TestWaiting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace nadrel::power {
namespace {

using testing::ChildProcess;
using testing::busctl;
using testing::PrivateSessionBus;

std::string fakeCall(const std::string& method, std::vector<std::string> arguments = {}) {
    std::vector<std::string> call{"call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.nadrel.FakeLogind",
                                  method};
    call.insert(call.end(), arguments.begin(), arguments.end());
    return busctl(call);
}

struct LogindSleepMonitorTest : ::testing::Test {
    std::optional<ChildProcess> logind;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> signals;

    void SetUp() override {
        if (!testing::hasProgram("dbus-daemon") || !testing::hasProgram("busctl") ||
            testing::runProgram({"/usr/bin/python3", "-c", "from gi.repository import Gio"}) != 0) {
            NADREL_SKIP_OR_FAIL() << "dbus-daemon, busctl or python3-gi missing";
        }
        auto& bus = PrivateSessionBus::shared();
        ASSERT_TRUE(bus.ready());
        logind.emplace(std::vector<std::string>{"/usr/bin/python3",
                                                std::string(NADREL_SOURCE_DIR) + "/tests/Platform/Power/fake_logind.py",
                                                bus.address()},
                       ChildProcess::Options{});
        ASSERT_EQ(testing::runProgram({"gdbus", "wait", "--address", bus.address(), "--timeout", "20",
                                       "org.freedesktop.login1"}),
                  0);
    }
    void TearDown() override {
        logind.reset();
    }

    /// Waits for the monitor's thread to report the n-th signal.
    bool waitForSignals(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return signals.size() >= n; });
    }
};

TEST_F(LogindSleepMonitorTest, HoldsADelayInhibitorUntilTheOwnerIsReadyAndTakesItAgainOnWake) {
    LogindSleepMonitor::Options options;
    options.busAddress = PrivateSessionBus::shared().address();
    auto monitor = LogindSleepMonitor::start(options, [this](bool sleeping) {
        std::lock_guard lock(mutex);
        signals.push_back(sleeping);
        changed.notify_all();
    });
    ASSERT_TRUE(monitor);
    EXPECT_TRUE(monitor->holdsDelay());
    EXPECT_EQ(fakeCall("Held"), "us 1 \"what=sleep who=Nadrel mode=delay\"");

    EXPECT_EQ(fakeCall("Sleep", {"b", "true"}), "");
    ASSERT_TRUE(waitForSignals(1));
    EXPECT_EQ(fakeCall("Held").substr(0, 4), "us 1") << "the sleep waits for the owner";
    monitor->releaseDelay();
    EXPECT_FALSE(monitor->holdsDelay());
    EXPECT_EQ(fakeCall("Held").substr(0, 4), "us 0");

    EXPECT_EQ(fakeCall("Sleep", {"b", "false"}), "");
    ASSERT_TRUE(waitForSignals(2));
    EXPECT_EQ(signals, (std::vector<bool>{true, false}));
    EXPECT_TRUE(monitor->holdsDelay());
    EXPECT_EQ(fakeCall("Held").substr(0, 4), "us 1");

    monitor.reset();
    EXPECT_EQ(fakeCall("Held").substr(0, 4), "us 0") << "the inhibitor ends with the monitor";
}

TEST_F(LogindSleepMonitorTest, WhenLogindRefusesTheDelayTheSleepIsStillAnnouncedAndTheRefusalLoggedOnce) {
    log::ScopedCapture capture;
    ASSERT_EQ(fakeCall("RefuseInhibit", {"b", "true"}), "");
    LogindSleepMonitor::Options options;
    options.busAddress = PrivateSessionBus::shared().address();
    auto monitor = LogindSleepMonitor::start(options, [this](bool sleeping) {
        std::lock_guard lock(mutex);
        signals.push_back(sleeping);
        changed.notify_all();
    });
    ASSERT_TRUE(monitor) << "a refused delay must not stop the watching";
    EXPECT_FALSE(monitor->holdsDelay());
    EXPECT_EQ(fakeCall("Held").substr(0, 4), "us 0");

    // Two sleeps, each woken from while logind still refuses.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(fakeCall("Sleep", {"b", "true"}), "");
        EXPECT_EQ(fakeCall("Sleep", {"b", "false"}), "");
    }
    ASSERT_TRUE(waitForSignals(4));
    EXPECT_EQ(signals, (std::vector<bool>{true, false, true, false}));
    monitor->releaseDelay();  // nothing to release: harmless
    EXPECT_FALSE(monitor->holdsDelay());
    std::vector<std::string> refusals;
    for (const auto& entry : capture.sink().entries())
        if (entry.category == "power" && entry.text.starts_with("state=watching inhibitor=none"))
            refusals.push_back(entry.text);
    ASSERT_EQ(refusals.size(), 1u) << "logged once, not at every wake";
    EXPECT_NE(refusals[0].find("Permission denied"), std::string::npos) << refusals[0];
    EXPECT_NE(refusals[0].find("pause=may-race-suspend"), std::string::npos) << refusals[0];

    // The policy changes: the next wake takes the delay again.
    ASSERT_EQ(fakeCall("RefuseInhibit", {"b", "false"}), "");
    EXPECT_EQ(fakeCall("Sleep", {"b", "false"}), "");
    ASSERT_TRUE(waitForSignals(5));
    EXPECT_TRUE(testing::waitUntil([&] { return monitor->holdsDelay(); }, std::chrono::seconds(10)));
    EXPECT_EQ(fakeCall("Held").substr(0, 4), "us 1");
}

TEST(LogindSleepMonitorWithoutBus, StartsNothingWhenTheBusCannotBeReached) {
    LogindSleepMonitor::Options options;
    options.busAddress = "unix:path=/nonexistent/nadrel-bus";
    EXPECT_FALSE(LogindSleepMonitor::start(options, {}));
}

}  // namespace
}  // namespace nadrel::power
