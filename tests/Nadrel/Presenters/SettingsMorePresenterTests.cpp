#include "Nadrel/Presenters/LastFMAccountRows.hpp"
#include "Nadrel/Presenters/SettingsDownloadsRows.hpp"
#include "Nadrel/Presenters/SettingsSupportLinks.hpp"
#include "Nadrel/Services/LastFM/LastFMError.hpp"
#include "Nadrel/Updates/UpdateFeedConfiguration.hpp"
#include "Platform/Http/HttpError.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

TEST(SettingsMoreDownloadsRows, ByteCountsReadAsDecimalFileSizes) {
    struct Row {
        std::int64_t bytes;
        const char* text;
    };
    const Row rows[] = {
        {0, "Zero KB"},
        {-5, "Zero KB"},
        {1, "1 byte"},
        {532, "532 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {12'345, "12 KB"},
        {999'499, "999 KB"},
        {999'999, "1 MB"},
        {1'200'000, "1.2 MB"},
        {1'250'000, "1.3 MB"},
        {1'000'000'000, "1 GB"},
        {1'200'000'000, "1.2 GB"},
        {1'234'567'890, "1.23 GB"},
        {2'000'000'000'000, "2 TB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(SettingsDownloadsRows::byteCountText(row.bytes), row.text);
    }
    EXPECT_EQ(SettingsDownloadsRows::offlineSummary(3, 1'200'000'000), "3 albums \u00B7 1.2 GB");
    EXPECT_EQ(SettingsDownloadsRows::offlineSummary(0, 0), "0 albums \u00B7 Zero KB");
    EXPECT_FALSE(SettingsDownloadsRows::removeAllEnabled(0));
    EXPECT_TRUE(SettingsDownloadsRows::removeAllEnabled(1));
}

TEST(SettingsMoreLastFMRows, StatesFollowTheStoreAndTheAttempt) {
    struct Row {
        const char* name;
        bool key;
        std::optional<std::string> user;
        bool connecting;
        LastFMAccountRows::State state;
        const char* detail;
        bool connectEnabled;
        bool hint;
    };
    using S = LastFMAccountRows::State;
    const Row rows[] = {
        {"nothing stored", false, std::nullopt, false, S::notConnected, "Not connected", true, false},
        {"a key without a name", true, std::nullopt, false, S::notConnected, "Not connected", true, false},
        {"authorising", false, std::nullopt, true, S::authorizing, "Not connected", false, true},
        {"connected", true, "alice", false, S::connected, "Connected as alice", true, false},
        {"connected while the hint still shows", true, "alice", true, S::connected, "Connected as alice", false,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto rowsShown = LastFMAccountRows::make(row.key, row.user, row.connecting);
        EXPECT_EQ(rowsShown.state, row.state);
        EXPECT_EQ(rowsShown.detail, row.detail);
        EXPECT_EQ(rowsShown.connectEnabled, row.connectEnabled);
        EXPECT_EQ(rowsShown.showsHint, row.hint);
    }
}

TEST(SettingsMoreLastFMRows, ACancelledLoginIsSilentAndOtherErrorsAreRedacted) {
    const auto unauthorised = std::make_exception_ptr(LastFMError::service(14, "Unauthorized Token"));
    EXPECT_EQ(LastFMAccountRows::connectFailureText(std::make_exception_ptr(CancellationError()), false),
              std::nullopt);
    EXPECT_EQ(LastFMAccountRows::connectFailureText(unauthorised, true), std::nullopt)
        << "the page was closed and the pending token could not finish: a cancelled login";
    EXPECT_EQ(LastFMAccountRows::connectFailureText(unauthorised, false), "Unauthorized Token");
    EXPECT_EQ(LastFMAccountRows::connectFailureText(nullptr, false), std::nullopt);

    const auto leaky = std::make_exception_ptr(
        LastFMError::service(4, "Bad request for https://www.last.fm/api/auth?api_key=k&token=SECRET-TOKEN&cb=x"));
    const auto shown = LastFMAccountRows::connectFailureText(leaky, false);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->find("SECRET-TOKEN"), std::string::npos) << *shown;
    EXPECT_NE(shown->find("token=<redacted>"), std::string::npos) << *shown;

    const auto transport = LastFMAccountRows::connectFailureText(
        std::make_exception_ptr(http::HttpError(http::URLErrorCode::timedOut)), false);
    ASSERT_TRUE(transport);
    EXPECT_FALSE(transport->empty());
}

TEST(SettingsMoreSupportLinks, OnlyConfiguredSettingsGiveLinks) {
    struct Row {
        const char* name;
        const char* website;
        const char* email;
        SettingsSupportLinks expected;
    };
    const std::string contact = "mailto:help@nadrel.example";
    const std::string bugReport = contact + "?subject=Nadrel%20Bug%20Report";
    const Row rows[] = {
        {"both, trimmed", " https://nadrel.example ", "help@nadrel.example\n",
         {"https://nadrel.example", contact, bugReport, ""}},
        {"no web page", "", "help@nadrel.example",
         {"", contact, bugReport, "The product web page isn\u2019t configured in this build."}},
        {"no address", "https://nadrel.example", " ",
         {"https://nadrel.example", "", "", "The support e-mail address isn\u2019t configured in this build."}},
        {"neither", "", "  ", {"", "", "", "Support links aren\u2019t configured in this build."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto links = SettingsSupportLinks::make(row.website, row.email);
        EXPECT_EQ(links.website, row.expected.website);
        EXPECT_EQ(links.contact, row.expected.contact);
        EXPECT_EQ(links.bugReport, row.expected.bugReport);
        EXPECT_EQ(links.note, row.expected.note);
    }
    // A build made without the settings points at nobody's page or mailbox.
    const auto build = SettingsSupportLinks::fromBuild();
    EXPECT_TRUE(build.website.empty());
    EXPECT_TRUE(build.contact.empty());
    EXPECT_TRUE(build.bugReport.empty());
}

TEST(SettingsMoreVersionText, BlankVersionsReadAsADash) {
    EXPECT_EQ(UpdateFeedConfiguration::appVersionText(" 1.4.0\n"), "1.4.0");
    EXPECT_EQ(UpdateFeedConfiguration::appVersionText(""), "\u2014");
    EXPECT_EQ(UpdateFeedConfiguration::appVersionText(" \t"), "\u2014");
}

}  // namespace
}  // namespace nadrel
