#include "Nadrel/Presenters/ConnectionFormPresenter.hpp"
#include "Nadrel/Presenters/ErrorAlertPresenter.hpp"
#include "Nadrel/Presenters/LibraryPageStatePresenter.hpp"
#include "Platform/Log/LogSink.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using ConnectionHeaders = ConnectionFormPresenter::HeaderValues;

TEST(ConnectionFormPresenterHeaders, ParseAndPrintTable) {
    struct Row {
        const char* name;
        std::string text;
        ConnectionHeaders parsed;
    };
    const Row rows[] = {
        {"name colon space value", "X-Api-Key: dummy", {{"X-Api-Key", "dummy"}}},
        {"first colon splits", "  X-Token :  a:b:c  ", {{"X-Token", "a:b:c"}}},
        {"empty value kept", "X-Empty:", {{"X-Empty", ""}}},
        {"leading colon dropped", ": value", {}},
        {"no colon dropped", "just text", {}},
        {"last duplicate wins", "A: 1\nA: 2", {{"A", "2"}}},
        {"case duplicates kept apart", "a: 1\nA: 2", {{"A", "2"}, {"a", "1"}}},
        {"blank lines ignored", "\n   \n\t\nA: 1\n\n", {{"A", "1"}}},
        {"CR LF does not split", "A: 1\r\nB: 2", {{"A", "1\r\nB: 2"}}},
        {"tabs trimmed", "\tA\t:\t1\t", {{"A", "1"}}},
        {"non-ASCII name kept for the check", "Ä: 1", {{"Ä", "1"}}},
        {"empty text", "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConnectionFormPresenter::parseHeaderText(row.text), row.parsed);
    }
    EXPECT_EQ(ConnectionFormPresenter::headerText({{"b", "2"}, {"A", "1"}}), "A: 1\nb: 2");
    EXPECT_EQ(ConnectionFormPresenter::headerText({{"a", "1"}, {"B", "2"}, {"Z", "3"}}), "B: 2\nZ: 3\na: 1");
    EXPECT_EQ(ConnectionFormPresenter::headerText({}), "");
    const ConnectionHeaders saved{{"X-Api-Key", "dummy"}, {"X-Other", "a: b"}};
    EXPECT_EQ(ConnectionFormPresenter::parseHeaderText(ConnectionFormPresenter::headerText(saved)), saved);
}

TEST(ConnectionFormPresenterEnablement, AddressUserPasswordAndWorking) {
    struct Row {
        const char* name;
        const char* base;
        const char* publicBase;
        const char* user;
        const char* password;
        bool working;
        bool enabled;
    };
    const Row rows[] = {
        {"all filled", "http://nas:4533", "", "me", "pw", false, true},
        {"only a public address", "", "https://music.example", "me", "pw", false, true},
        {"address of spaces", "   \t\n", "", "me", "pw", false, false},
        {"single-space user counts", "http://nas", "", " ", "pw", false, true},
        {"empty user", "http://nas", "", "", "pw", false, false},
        {"empty password", "http://nas", "", "me", "", false, false},
        {"attempt running", "http://nas", "", "me", "pw", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ConnectionFormPresenter::canConnect(row.base, row.publicBase, row.user, row.password, row.working),
                  row.enabled);
    }
    EXPECT_EQ(ConnectionFormPresenter::connectTitle(true, NadrelLanguage::english), "Connecting…");
    EXPECT_EQ(ConnectionFormPresenter::connectTitle(false, NadrelLanguage::english), "Connect and Sync");
}

TEST(ConnectionFormPresenterFlow, RefusedHeaderConnectsNothingAndFailuresAreRedacted) {
    ConnectionFormPresenter form;
    form.setHeaderText("Host: x");
    EXPECT_EQ(form.beginConnect(), std::nullopt);
    EXPECT_EQ(form.error(), "The custom HTTP header Host is not allowed.");
    EXPECT_FALSE(form.isWorking());

    form.setHeaderText("X-Api-Key: dummy");
    const auto headers = form.beginConnect();
    ASSERT_TRUE(headers);
    EXPECT_EQ(*headers, (ConnectionHeaders{{"X-Api-Key", "dummy"}}));
    EXPECT_TRUE(form.isWorking());
    EXPECT_EQ(form.error(), std::nullopt);  // a new attempt clears the last failure
    form.finishConnect(std::string("Request to http://nas/rest/ping?u=bob&t=abc123&s=salt9 failed"));
    EXPECT_FALSE(form.isWorking());
    ASSERT_TRUE(form.error());
    for (const char* secret : {"bob", "abc123", "salt9"}) {
        EXPECT_EQ(form.error()->find(secret), std::string::npos) << *form.error();
    }
    EXPECT_EQ(form.headerTextValue(), "X-Api-Key: dummy");  // fields keep what was typed

    for (const char* refused : {"A: 1\r\nB: 2", "Bad Name: 1", "Ä: 1", "a: 1\nA: 2"}) {
        SCOPED_TRACE(refused);
        form.setHeaderText(refused);
        EXPECT_EQ(form.beginConnect(), std::nullopt);
        EXPECT_TRUE(form.error());
    }
}

TEST(ConnectionFormPresenterFlow, FailedHeaderLoadIsLoggedAndShown) {
    auto sink = std::make_shared<log::CapturingLogSink>();
    const auto previous = log::sink();
    log::setSink(sink);
    ConnectionFormPresenter form;
    form.headersLoadFailed("The keychain is locked.");
    log::setSink(previous);
    EXPECT_EQ(form.error(), "The keychain is locked.");
    EXPECT_EQ(sink->linesContaining("headers=load-failed").size(), 1u);

    ConnectionFormPresenter loaded;
    loaded.setHeaderText("typed before the load");
    loaded.headersLoaded({{"b", "2"}, {"A", "1"}});
    EXPECT_EQ(loaded.headerTextValue(), "A: 1\nb: 2");
}

TEST(ConnectionFormPresenterSheet, TitleAndFieldsForNewAndEditedConnections) {
    EXPECT_EQ(ConnectionFormPresenter::sheetTitle(false, NadrelLanguage::english), "Connect Navidrome");
    EXPECT_EQ(ConnectionFormPresenter::sheetTitle(true, NadrelLanguage::english), "Edit Connection");
    EXPECT_EQ(ConnectionFormPresenter::initialFields(std::nullopt), ConnectionFormPresenter::InitialFields{});
    NadrelServer server;
    server.baseURL = "http://nas:4533";
    server.username = "me";
    const auto fields = ConnectionFormPresenter::initialFields(server);
    EXPECT_EQ(fields, (ConnectionFormPresenter::InitialFields{"http://nas:4533", "", "me"}));
    // Editing: no password yet, so Connect stays disabled until one is typed.
    EXPECT_FALSE(ConnectionFormPresenter::canConnect(fields.baseURL, fields.publicBaseURL, fields.username, "", false));
}

TEST(ErrorAlertPresenterButtons, AllowMobileDataOnlyOnCellularWhileBlocked) {
    using Context = sorvan::SVStreamNetworkContext;
    using Action = ErrorAlertPresenter::Action;
    const auto blocked = ErrorAlertPresenter::buttons(Context::cellular, true, NadrelLanguage::english);
    ASSERT_EQ(blocked.size(), 2u);
    EXPECT_EQ(blocked[0], (ErrorAlertPresenter::Button{Action::allowMobileData, "Allow Mobile Data", false}));
    EXPECT_EQ(blocked[1], (ErrorAlertPresenter::Button{Action::ok, "OK", true}));
    EXPECT_EQ(ErrorAlertPresenter::buttons(Context::cellular, false, NadrelLanguage::english).size(), 1u);
    EXPECT_EQ(ErrorAlertPresenter::buttons(Context::wifi, true, NadrelLanguage::english).size(), 1u);
}

TEST(LibraryPageStatePresenterSelection, StatesByAvailabilityServerAndAlbums) {
    using A = LibraryPageStatePresenter::Availability;
    using S = LibraryPageStatePresenter::State;
    struct Row {
        const char* name;
        A availability;
        bool server;
        bool albums;
        S state;
    };
    const Row rows[] = {
        {"loading", A::loading, true, true, S::loadingPlaceholder},
        {"failed without server", A::connectionFailed, false, false, S::notConnected},
        {"failed with server", A::connectionFailed, true, true, S::offline},
        {"empty without server", A::ready, false, false, S::notConnected},
        {"empty with server", A::ready, true, false, S::emptyLibrary},
        {"content", A::ready, true, true, S::content},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LibraryPageStatePresenter::state(row.availability, row.server, row.albums), row.state);
    }
    EXPECT_EQ(LibraryPageStatePresenter::kSkeletonCardCount, 12);
}

}  // namespace
}  // namespace nadrel
