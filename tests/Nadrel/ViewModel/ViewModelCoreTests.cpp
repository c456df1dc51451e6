/*
 * Checks the core of LibraryViewModel through a shared harness: its state straight after
 * construction, how it reads the stored storage limit, the log line behind an error, and what
 * reaches its observers. Settings are written before construction or bootstrap, which read them.
 * Backend callbacks are posted to harness.main and drained before the assertions, so a status has
 * passed from backend to coordinator to view model to observer by the time it is checked.
 */
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

TEST_F(ViewModelCoreTest, FreshViewModelShowsTheInitialState) {
    auto& vm = *harness.make();
    EXPECT_EQ(vm.availability(), LibraryAvailability::loading());
    EXPECT_EQ(vm.syncState(), "Loading local library…");
    EXPECT_EQ(vm.nowPlayingText(), "Nothing playing");
    EXPECT_EQ(vm.selectedTab(), LibraryTab::home);
    EXPECT_EQ(vm.searchResults(), SearchSnapshot::empty());
    EXPECT_FALSE(vm.presentation().has_value());
    EXPECT_EQ(vm.offlineStorageLimitBytes(), 0);
    EXPECT_EQ(vm.outputStatus(), vm.playback()->outputStatus());
    EXPECT_FALSE(vm.hasFinishedInitialRead());
    EXPECT_EQ(harness.main.pending(), 0u) << "the initialiser starts no work";
}

TEST_F(ViewModelCoreTest, StorageLimitIsReadOnceAndOnlyAsAnInteger) {
    // Pairs a stored value with the limit expected from it. The text "5000" gives 0, not 5000,
    // because a string is not converted, and 2.5 gives 0 rather than being cut to 2.
    struct Row {
        const char* name;
        std::optional<SettingValue> stored;
        std::int64_t expected;
    };
    const std::vector<Row> rows = {
        {"absent", std::nullopt, 0},
        {"integer", SettingValue(std::int64_t{5'000'000'000}), 5'000'000'000},
        {"text", SettingValue(std::string("5000")), 0},
        {"double", SettingValue(2.5), 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new harness per row keeps a setting stored by one row out of the next.
        ViewModelHarness h;
        if (row.stored) h.settings->set(LibraryViewModel::kStorageLimitKey, *row.stored);
        auto vm = h.make();
        EXPECT_EQ(vm->offlineStorageLimitBytes(), row.expected);
        // No row expects 7, so a second read of the setting would show in the check below.
        h.settings->set(LibraryViewModel::kStorageLimitKey, std::int64_t{7});
        EXPECT_EQ(vm->offlineStorageLimitBytes(), row.expected) << "read once, at construction";
    }
}

TEST_F(ViewModelCoreTest, LogicErrorWritesOneLineAndCarriesTheCode) {
    const auto error = LibraryViewModel::logicError("noSavedServer", "Can’t connect to the server",
                                                    "Connect to Navidrome before playing.");
    EXPECT_EQ(error.title, "Can’t connect to the server");
    EXPECT_EQ(error.message, "Connect to Navidrome before playing.");
    EXPECT_FALSE(error.recoverySuggestion.has_value());
    EXPECT_EQ(error.diagnosticCode, "noSavedServer");
    const auto lines = harness.linesWith("logic-error code=");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ui] logic-error code=noSavedServer"), std::string::npos) << lines[0];
}

TEST_F(ViewModelCoreTest, ObserversHearOnlyRealChanges) {
    auto vm = harness.make();
    std::vector<LibraryViewModel::Field> heard;
    const auto id = vm->addObserver([&](LibraryViewModel::Field field) { heard.push_back(field); });
    vm->dismissError();
    EXPECT_TRUE(heard.empty()) << "no error was shown, so nothing changed";
    // heard is declared after vm and so is destroyed first; the observer goes before the vector it
    // writes to.
    vm->removeObserver(id);
}

TEST_F(ViewModelCoreTest, TheCoordinatorsOutputIsRepublished) {
    auto vm = harness.make();
    int heard = 0;
    // The comparison adds 1 for an outputStatus change and 0 for another field, so heard counts
    // status changes alone.
    vm->addObserver([&](LibraryViewModel::Field field) { heard += field == LibraryViewModel::Field::outputStatus; });
    const auto exclusive = PlaybackOutputStatus::exclusivePCM("USB DAC", 96000, true);
    harness.main.post([&] { harness.standardBackend->onOutputStatusChanged(exclusive); });
    harness.main.drain();
    EXPECT_EQ(vm->outputStatus(), exclusive);
    EXPECT_EQ(heard, 1);
    harness.main.post([&] { harness.standardBackend->onOutputStatusChanged(exclusive); });
    harness.main.drain();
    EXPECT_EQ(heard, 1) << "the same status again changes nothing";
    // A backend that is not the active one is ignored by the coordinator, so here too.
    harness.main.post([&] { harness.exclusiveBackend->onOutputStatusChanged(PlaybackOutputStatus::unavailable("x")); });
    harness.main.drain();
    EXPECT_EQ(vm->outputStatus(), exclusive);
}

TEST_F(ViewModelCoreTest, AnUndecodableIdentityIsNoServer) {
    // 0xff cannot occur in valid UTF-8, and the brace and quote after it are left open, so the
    // bytes are neither text nor complete JSON. Bootstrap must then end as it does with no
    // identity stored.
    harness.settings->set(LibraryViewModel::kActiveServerIdentityKey, std::vector<std::uint8_t>{0xff, '{', '"'});
    auto vm = harness.make();
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->bootstrap(done); }));
    EXPECT_FALSE(vm->activeServer());
    EXPECT_EQ(vm->availability(), LibraryAvailability::empty());
    EXPECT_FALSE(vm->errorMessage());
}

}  // namespace
}  // namespace nadrel::testing
