#include "Nadrel/Sync/LibraryFreshnessFile.hpp"
#include "SyncTestSupport.hpp"

#include <atomic>
#include <future>

namespace nadrel::testing {
namespace {

using Reply = FakeCatalogueServer::Reply;

class ConnectTest : public SyncFixture {
protected:
    LibrarySyncCoordinator::Result connect(const std::string& address, const std::string& username,
                                           const CustomHTTPHeaders::Values& headers = {},
                                           std::optional<std::string> publicAddress = std::nullopt) {
        return runDraining(main, [&] {
            return coordinator->connect(address, username, "sesame", headers, publicAddress);
        });
    }

    static std::string hostPort(const std::string& origin) { return origin.substr(origin.find("://") + 3); }
};

TEST_F(ConnectTest, RefusesBadAddressesAndHeadersBeforeAnyRequest) {
    FakeCatalogueServer lan(catalogue(3));
    const std::string port = hostPort(lan.origin()).substr(hostPort(lan.origin()).find(':'));
    const struct {
        const char* name;
        std::string address;
        std::optional<std::string> publicAddress;
        CustomHTTPHeaders::Values headers;
        std::optional<NavidromeError::Case> expected;  // none: the header error
    } rows[] = {
        {"both blank", " \n\t", std::string("  "), {}, NavidromeError::Case::invalidServerURL},
        {"no public either", "", std::nullopt, {}, NavidromeError::Case::invalidServerURL},
        {"not an address", "music box", std::nullopt, {}, NavidromeError::Case::invalidServerURL},
        {"ftp", "ftp://192.168.1.20", std::nullopt, {}, NavidromeError::Case::invalidServerURL},
        {"http to a host name", "http://music.example.com" + port, std::nullopt, {},
         NavidromeError::Case::insecureServerURL},
        {"http to a public address", "http://8.8.8.8", std::nullopt, {}, NavidromeError::Case::insecureServerURL},
        {"public over http", "https://music.example.com", std::string("http://music.example.net"), {},
         NavidromeError::Case::insecureServerURL},
        {"public without scheme", lan.origin(), std::string("music.example.net"), {},
         NavidromeError::Case::invalidServerURL},
        {"address with a password", "http://ann:secret@127.0.0.1" + port, std::nullopt, {},
         NavidromeError::Case::invalidServerURL},
        {"refused header", lan.origin(), std::nullopt, {{"Host", "elsewhere"}}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            connect(row.address, "ann", row.headers, row.publicAddress);
            ADD_FAILURE() << "accepted";
        } catch (const NavidromeError& error) {
            ASSERT_TRUE(row.expected);
            EXPECT_EQ(error.errorCase(), *row.expected);
        } catch (const CustomHTTPHeaders::Error& error) {
            EXPECT_FALSE(row.expected);
            EXPECT_EQ(error.name(), "Host");
        }
    }
    EXPECT_TRUE(lan.endpointsAsked().empty());
    EXPECT_FALSE(connections->load());
    EXPECT_FALSE(std::filesystem::exists(folder / "connection" / "connection.json"));
}

TEST_F(ConnectTest, SavesTheServerItsCatalogueAndTheFirstWatermark) {
    auto lanOptions = catalogue(12);
    lanOptions.username = " ann ";
    FakeCatalogueServer lan(lanOptions);
    auto publicOptions = publicCatalogue(12);
    publicOptions.username = " ann ";
    FakeCatalogueServer publicRoute(publicOptions);
    lan.setScanStatus(R"("scanStatus":{"scanning":false,"count":120,"lastScan":"2024-05-06T07:08:09Z"})");
    // An upper-case scheme, a trailing "rest" and surrounding space; the user
    // name is kept exactly as entered.
    const std::string typed = "  HTTP://" + hostPort(lan.origin()) + "/rest\n";
    const auto result = connect(typed, " ann ", {{"X-Gate", "open"}}, " " + publicRoute.origin() + "/rest ");

    const std::string base = "HTTP://" + hostPort(lan.origin());
    NadrelServer expected;
    expected.id = "http://" + hostPort(lan.origin());
    expected.baseURL = base;
    expected.username = " ann ";
    expected.displayName = "127.0.0.1";
    expected.publicBaseURL = publicRoute.origin();
    EXPECT_EQ(result.server, expected);
    EXPECT_EQ(result.client.routeLabel, "lan");
    EXPECT_EQ(liveAlbums(expected.id).size(), 12u);

    const auto saved = runDraining(main, [&] { return coordinator->loadSavedConnection(); });
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->server, expected);
    EXPECT_EQ(saved->credentials, (NavidromeCredentials{" ann ", "sesame"}));
    EXPECT_EQ(saved->headers, CustomHTTPHeaders::validating({{"X-Gate", "open"}}));
    EXPECT_EQ(saved->streamingPolicy, sorvan::SVStreamingPolicy::defaultPolicy());
    EXPECT_EQ(ConnectionStore::loadActiveServerIdentity(*settings), expected);

    LibraryFreshnessWatermark watermark;
    watermark.probedAt = clock.wallNow();
    watermark.refreshedAt = clock.wallNow();
    watermark.songCount = 120;
    watermark.lastScan = Date::fromUnixSeconds(1714979289);
    EXPECT_EQ(loadFreshness(*connections, expected.id), watermark);
    // The scan status was asked once, on the route that synced.
    EXPECT_EQ(lan.count("getScanStatus"), 1);
    EXPECT_EQ(publicRoute.count("getScanStatus"), 0);
}

TEST_F(ConnectTest, APublicAddressAloneBecomesTheBaseAndAFailedScanStatusLeavesNoEvidence) {
    FakeCatalogueServer publicRoute(publicCatalogue(4));
    publicRoute.override("getScanStatus",
                         [](const http::LoopbackRequest&) { return std::optional<Reply>(Reply{200, "", Reply::Mode::close}); });
    const auto result = connect("   ", "ann", {}, publicRoute.origin());
    EXPECT_EQ(result.server.baseURL, publicRoute.origin());
    EXPECT_EQ(result.server.id, publicRoute.origin());
    EXPECT_EQ(result.server.publicBaseURL, std::nullopt);
    EXPECT_FALSE(result.publicClient);
    const auto watermark = loadFreshness(*connections, result.server.id);
    EXPECT_EQ(watermark.probedAt, clock.wallNow());
    EXPECT_EQ(watermark.refreshedAt, clock.wallNow());
    EXPECT_EQ(watermark.lastScan, std::nullopt);
    EXPECT_EQ(watermark.songCount, std::nullopt);
}

TEST_F(ConnectTest, ATrailingSlashNamesTheSameServer) {
    FakeCatalogueServer lan(catalogue(5));
    const auto plain = connect(lan.origin(), "ann");
    const auto slashed = connect(lan.origin() + "/", "ann");
    const auto slashedRest = connect(lan.origin() + "/rest/", "ann");
    EXPECT_EQ(plain.server.id, lan.origin());
    EXPECT_EQ(slashed.server.id, plain.server.id);
    EXPECT_EQ(slashedRest.server.id, plain.server.id);
    EXPECT_EQ(database->albums(std::nullopt, std::nullopt).size(), 5u);  // one catalogue, not two
    std::size_t freshnessFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "connection"))
        freshnessFiles += entry.path().filename().string().starts_with("freshness-") ? 1 : 0;
    EXPECT_EQ(freshnessFiles, 1u);

    // A connection saved under the older spelling still loads, with the
    // identifier its credentials and catalogue are kept under.
    auto older = serverAt(lan.origin() + "/");
    connections->save(older, credentials);
    const auto saved = runDraining(main, [&] { return coordinator->loadSavedConnection(); });
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->server.id, lan.origin() + "/");
    EXPECT_EQ(saved->credentials, credentials);
}

TEST_F(ConnectTest, ATransferThatKeepsTheSyncWaitingEndsAtTheResourceTimeOut) {
    LibrarySyncCoordinator::Environment environment;
    environment.clock = &clock;
    environment.routeAuthority = &authority;
    environment.settings = settings.get();
    environment.ephemeralSessionConfiguration.clock = &clock;
    coordinator = std::make_unique<LibrarySyncCoordinator>(repository, connections, scheduler, main,
                                                           std::move(environment));
    FakeCatalogueServer lan(catalogue(4));
    std::promise<void> stalled;
    std::atomic<bool> first{true};
    lan.override("getAlbumList2", [&](const http::LoopbackRequest&) -> std::optional<Reply> {
        if (first.exchange(false)) stalled.set_value();
        return Reply{200, "", Reply::Mode::stall};
    });
    auto outcome = std::async(std::launch::async, [&] {
        try {
            connect(lan.origin(), "ann");
        } catch (const NavidromeError& error) {
            return error.errorCase();
        }
        return NavidromeError::Case::invalidServerURL;  // never: the stall cannot end well
    });
    ASSERT_EQ(stalled.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Well within the page's idle time-out (45 s), past the 30 s in all.
    clock.advanceSeconds(31);
    const bool ended = outcome.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "no total limit";
    if (!ended) clock.advanceSeconds(20);  // the idle time-out then ends it
    EXPECT_EQ(outcome.get(), NavidromeError::Case::serverTimedOut);
}

TEST_F(ConnectTest, AKeyringThatCannotStoreFailsBeforeTheSync) {
    FakeCatalogueServer lan(catalogue(6));
    for (const std::int32_t status : {keychain::status::kNotAvailable, keychain::status::kInteractionNotAllowed}) {
        SCOPED_TRACE(status);
        secrets->setFailure(keychain::MemorySecretStore::Operation::save, status);
        try {
            connect(lan.origin(), "ann");
            ADD_FAILURE() << "connected";
        } catch (const KeychainStore::KeychainError& error) {
            EXPECT_EQ(error.status(), status);
            EXPECT_NE(std::string(error.what()).find("never written to a file"), std::string::npos) << error.what();
        }
        EXPECT_TRUE(lan.endpointsAsked().empty());
        EXPECT_TRUE(liveAlbums(lan.origin()).empty());
    }
    // The check leaves nothing behind in a keyring that works.
    secrets->setFailure(keychain::MemorySecretStore::Operation::save, std::nullopt);
    connect(lan.origin(), "ann");
    EXPECT_EQ(secrets->itemCount(), 2u);  // the credentials and the headers
}

TEST_F(ConnectTest, AKeychainFailureAfterTheCommitIsAnErrorButTheCatalogueStays) {
    FakeCatalogueServer lan(catalogue(6));
    // The keyring stops storing while the catalogue is being fetched.
    lan.override("getAlbumList2", [&](const http::LoopbackRequest&) -> std::optional<Reply> {
        secrets->setFailure(keychain::MemorySecretStore::Operation::save, -25308);
        return std::nullopt;
    });
    try {
        connect(lan.origin(), "ann");
        FAIL();
    } catch (const KeychainStore::KeychainError& error) {
        EXPECT_EQ(error.status(), -25308);
    }
    EXPECT_EQ(liveAlbums(lan.origin()).size(), 6u);
    EXPECT_FALSE(connections->load());
    // No watermark: connect did not finish.
    EXPECT_FALSE(std::filesystem::exists(connections->freshnessURL(lan.origin())));
}

TEST_F(ConnectTest, SavedConnectionEdgeCases) {
    const auto load = [&] { return coordinator->loadSavedConnection(); };
    EXPECT_FALSE(load());  // no connection file

    FakeCatalogueServer lan(catalogue(1));
    auto server = serverAt(lan.origin());
    files::writeAtomically(connections->indexURL(), json::dump(json::encode(server)));
    EXPECT_FALSE(load());  // no credentials in the keychain

    connections->save(server, credentials);
    // Headers that do not decode, and a policy file that does not decode.
    KeychainStore(secrets).save({'{', 'x'}, KeychainStore::kHeadersService, server.id);
    files::writeAtomically(folder / "connection" /
                               ("streaming-policy-" + ConnectionStore::encodedServerID(server.id) + ".json"),
                           R"({"wifi":3})");
    const auto saved = load();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->headers.empty());
    EXPECT_EQ(saved->streamingPolicy, sorvan::SVStreamingPolicy::defaultPolicy());

    // A saved file that breaks the address rules.
    for (const auto& [base, publicBase] :
         {std::pair<std::string, std::optional<std::string>>{"http://music.example.com", std::nullopt},
          {lan.origin(), std::string("http://music.example.net")}}) {
        SCOPED_TRACE(base);
        auto broken = serverAt(base, publicBase);
        broken.id = server.id;
        files::writeAtomically(connections->indexURL(), json::dump(json::encode(broken)));
        try {
            load();
            ADD_FAILURE();
        } catch (const NavidromeError& error) {
            EXPECT_EQ(error.errorCase(), NavidromeError::Case::insecureServerURL);
        }
    }
    // A keychain that fails is an error, not "no connection".
    files::writeAtomically(connections->indexURL(), json::dump(json::encode(server)));
    secrets->setFailure(keychain::MemorySecretStore::Operation::read, -25300 - 8);
    EXPECT_THROW(load(), KeychainStore::KeychainError);
}

}  // namespace
}  // namespace nadrel::testing
