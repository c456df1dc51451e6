#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include "Nadrel/Playback/Coordinator/PlaybackCoordinator.hpp"

#include <gtest/gtest.h>

namespace nadrel::testing {
namespace {

class ViewModelConnectTest : public ViewModelCoreTest {
protected:
    LibraryViewModel& launched() {
        auto vm = harness.make();
        EXPECT_TRUE(harness.runToEnd([&](auto done) { vm->bootstrap(done); }));
        return *vm;
    }
    /// Connects and waits for the outcome; the failure, or null.
    std::exception_ptr connect(LibraryViewModel& vm, LibraryViewModel::ConnectEntry entry) {
        bool finished = false;
        std::exception_ptr failure;
        vm.connect(std::move(entry), [&](std::exception_ptr error) {
            failure = error;
            finished = true;
        });
        EXPECT_TRUE(harness.drainUntil([&] { return finished; }));
        return failure;
    }
};

TEST_F(ViewModelConnectTest, ConnectSyncsSavesAndAppliesTheResult) {
    FakeCatalogueServer server(viewModelCatalogue(3));
    auto& vm = launched();
    ASSERT_FALSE(vm.activeServer());

    const auto failure = connect(vm, {server.origin(), "", "ann", "sesame", {{"X-Api-Key", "dummy"}}});
    ASSERT_FALSE(failure);
    ASSERT_TRUE(vm.activeServer());
    EXPECT_EQ(vm.activeServer()->username, "ann");
    ASSERT_TRUE(vm.presentation());
    EXPECT_EQ(vm.presentation()->albums().size(), 3U);
    EXPECT_TRUE(vm.availability().isShowingLibrary());

    // The sheet then starts from the headers that were saved with it.
    bool loaded = false;
    std::optional<CustomHTTPHeaders::Values> headers;
    vm.loadSavedHeaders([&](std::optional<CustomHTTPHeaders::Values> values, std::exception_ptr error) {
        EXPECT_FALSE(error);
        headers = std::move(values);
        loaded = true;
    });
    ASSERT_TRUE(harness.drainUntil([&] { return loaded; }));
    EXPECT_EQ(headers, (CustomHTTPHeaders::Values{{"X-Api-Key", "dummy"}}));
}

TEST_F(ViewModelConnectTest, FailedConnectReportsTheErrorAndAppliesNothing) {
    FakeCatalogueServer server(viewModelCatalogue(2));
    auto& vm = launched();
    struct Row {
        const char* name;
        LibraryViewModel::ConnectEntry entry;
    };
    const std::vector<Row> rows{
        {"wrong password", {server.origin(), "", "ann", "wrong", {}}},
        {"address of spaces", {"   ", "", "ann", "sesame", {}}},
        {"refused header", {server.origin(), "", "ann", "sesame", {{"Host", "x"}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(connect(vm, row.entry));
        EXPECT_FALSE(vm.activeServer());
        EXPECT_FALSE(harness.connections->load());
    }
}

TEST_F(ViewModelConnectTest, NoActiveServerGivesNoHeadersAndAllowMobileDataClearsTheBlock) {
    auto& vm = launched();
    bool loaded = false;
    vm.loadSavedHeaders([&](std::optional<CustomHTTPHeaders::Values> values, std::exception_ptr error) {
        EXPECT_FALSE(error);
        ASSERT_TRUE(values);
        EXPECT_TRUE(values->empty());
        loaded = true;
    });
    // Answered at once: without a server the store is not asked.
    EXPECT_TRUE(loaded);

    EXPECT_FALSE(vm.playback()->cellularPlaybackAllowed());
    vm.allowMobileData();
    EXPECT_TRUE(vm.playback()->cellularPlaybackAllowed());
    EXPECT_FALSE(vm.cellularPlaybackBlocked());
    EXPECT_FALSE(vm.errorMessage());
}

}  // namespace
}  // namespace nadrel::testing
