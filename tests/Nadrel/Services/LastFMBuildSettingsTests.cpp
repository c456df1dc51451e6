#include "FakeBrowser.hpp"
#include "Nadrel/Services/LastFM/LastFMError.hpp"
#include "Nadrel/Services/LastFM/NadrelLastFMAuthCoordinator.hpp"
#include "Platform/Bundle/BundleInfo.hpp"
#include "ServicesTestSupport.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using testing::FakeBrowser;
using testing::FakeLastFM;
using testing::Page;

/// A build configured with the stand-in's key and secret: the credentials
/// come from the build's settings, only the service's addresses from the
/// run-time settings.
struct BuildSettingsTest : testing::WritebackFixture {
    BuildSettingsTest() {
        settings.remove(LastFMConfiguration::kAPIKeyKey);
        settings.remove(LastFMConfiguration::kSharedSecretKey);
        lastFM.pointAt(settings);
    }
    static bundle::BundleValues configuredBuild() {
        auto values = bundle::builtValues();
        values.lastFMAPIKey = FakeLastFM::kAPIKey;
        values.lastFMSharedSecret = FakeLastFM::kSecret;
        return values;
    }

    FakeBrowser browser;
    NadrelLastFMAuthCoordinator coordinator{webService, account, browser};
};

TEST_F(BuildSettingsTest, AnUnconfiguredBuildSendsNothing) {
    EXPECT_TRUE(bundle::lastFMAPIKey().empty()) << "the default build holds no credential";
    try {
        coordinator.connect();
        ADD_FAILURE() << "no error";
    } catch (const LastFMError& error) {
        EXPECT_EQ(error.errorCase(), LastFMError::Case::notConfigured);
        EXPECT_EQ(error.description(), "Last.fm isn\u2019t configured in this build.");
    }
    EXPECT_TRUE(lastFM.received().empty());
    EXPECT_TRUE(browser.pages.empty());
}

TEST_F(BuildSettingsTest, AConfiguredBuildLinksAnAccountAndScrobbles) {
    const bundle::ScopedBundleValues build(configuredBuild());
    browser.onOpen = [&](const Page& page) {
        lastFM.approve(page.item("token"));
        EXPECT_EQ(session->perform(http::HttpRequest(page.item("cb") + "&token=" + page.item("token"), 10)).statusCode,
                  200);
    };
    coordinator.connect();
    ASSERT_TRUE(account.isLinked());
    EXPECT_EQ(browser.pages.at(0).item("api_key"), FakeLastFM::kAPIKey);

    outbox().enqueueLastFMScrobble("s1", "3f1c0a52-7d4e-4b8a-9a57-1d2f0c9e8b31",
                                   {{"artist", "Joni Mitchell"}, {"title", "River"}, {"timestamp", "1700000000"}});
    flush();
    const auto received = lastFM.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].form.at("method"), "track.scrobble");
    EXPECT_EQ(received[2].form.at("sk"), "sessionkey0123456789abcdef012345");
    EXPECT_EQ(lastFM.rejected(), 0) << "every call was signed with the build's secret";
    EXPECT_TRUE(outbox().entries("s1").empty());
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.find(FakeLastFM::kAPIKey), std::string::npos) << line;
        EXPECT_EQ(line.find(FakeLastFM::kSecret), std::string::npos) << line;
    }
}

TEST_F(BuildSettingsTest, TheSettingsKeysOverrideTheBuildAtRunTime) {
    const bundle::ScopedBundleValues build(configuredBuild());
    struct Row {
        const char* name;
        std::optional<std::string> key;
        std::optional<std::string> secret;
        const char* expectedKey;
        const char* expectedSecret;
    };
    const Row rows[] = {
        {"unset", std::nullopt, std::nullopt, FakeLastFM::kAPIKey, FakeLastFM::kSecret},
        {"empty texts", "", "", FakeLastFM::kAPIKey, FakeLastFM::kSecret},
        {"both set", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        settings.remove(LastFMConfiguration::kAPIKeyKey);
        settings.remove(LastFMConfiguration::kSharedSecretKey);
        if (row.key) settings.set(LastFMConfiguration::kAPIKeyKey, *row.key);
        if (row.secret) settings.set(LastFMConfiguration::kSharedSecretKey, *row.secret);
        const auto configuration = webService.configuration();
        EXPECT_EQ(configuration.apiKey, row.expectedKey);
        EXPECT_EQ(configuration.sharedSecret, row.expectedSecret);
    }
    // The stand-in knows only the build's key: the override reached the wire.
    try {
        (void)webService.requestToken();
        ADD_FAILURE() << "no error";
    } catch (const LastFMError& error) {
        EXPECT_EQ(error.code(), 13);
    }
}

}  // namespace
}  // namespace nadrel
