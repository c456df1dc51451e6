// The coordinator's construction, the saved connection and connect.

#include "Nadrel/Sync/LibrarySyncCoordinator.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Server/ConnectionStore.hpp"
#include "Nadrel/Server/NavidromeError.hpp"
#include "Nadrel/Server/NavidromeRouteAuthority.hpp"
#include "Nadrel/Server/ServerAddressRules.hpp"
#include "Nadrel/Sync/LibraryFreshnessFile.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Settings/Settings.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "Platform/Url/Url.hpp"

#include <chrono>

namespace nadrel {

namespace {

// "https://host/" and "https://host" (or ".../music/" and ".../music") name
// one server, so they must give one identifier: one catalogue, one
// freshness file. Saved connections keep the identifier they were saved
// with, so an older spelling still finds its credentials.
std::string serverIdentifier(std::string_view baseURL) {
    while (baseURL.ends_with('/') && !baseURL.ends_with("//")) baseURL.remove_suffix(1);
    return text::lowercased(baseURL);
}

}  // namespace

LibrarySyncCoordinator::LibrarySyncCoordinator(std::shared_ptr<LibraryRepository> repository,
                                               std::shared_ptr<ConnectionStore> connections,
                                               std::shared_ptr<ResourceScheduler> scheduler, MainExecutor& main,
                                               Environment environment)
    : repository_(std::move(repository)),
      connections_(std::move(connections)),
      scheduler_(std::move(scheduler)),
      routeAuthority_(environment.routeAuthority ? *environment.routeAuthority : NavidromeRouteAuthority::shared()),
      session_(std::move(environment.session)),
      ephemeralSessionConfiguration_(std::move(environment.ephemeralSessionConfiguration)),
      main_(main),
      clock_(environment.clock ? *environment.clock : SteadyClock::shared()),
      settings_(environment.settings) {}

bool LibrarySyncCoordinator::isFreshnessCheckInFlight() const {
    MutexLock lock(mutex_);
    return freshnessCheckInFlight_;
}

bool LibrarySyncCoordinator::isTransportFailure(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const NavidromeError& navidrome) {
        if (navidrome.errorCase() == NavidromeError::Case::network) return true;
        if (navidrome.errorCase() == NavidromeError::Case::http) {
            const int status = navidrome.statusCode();
            return status == 502 || status == 503 || status == 504;
        }
        return false;
    } catch (...) {
        return false;
    }
}

std::optional<NavidromeClient> LibrarySyncCoordinator::makeClient(const NadrelServer& server, NavidromeRoute route,
                                                                  const NavidromeCredentials& credentials,
                                                                  const CustomHTTPHeaders& headers) const {
    const std::optional<std::string> address =
        route == NavidromeRoute::lan ? std::optional<std::string>(server.baseURL) : server.publicBaseURL;
    if (!address) return std::nullopt;
    // Ephemeral: nothing of it outlives the client (libcurl keeps no cache
    // on disk); the request classes set the idle time-outs per request, the
    // configuration the total limit of each transfer.
    auto session = session_ ? session_ : std::make_shared<http::HttpSession>(ephemeralSessionConfiguration_);
    return NavidromeClient{*address, credentials, headers, std::string(rawText(route)), std::move(session)};
}

void LibrarySyncCoordinator::storeActiveServerIdentity(const NadrelServer& server) noexcept {
    try {
        const auto text = json::dump(json::encode(server));
        Settings& settings = settings_ ? *settings_ : defaultSettings();
        settings.set(kActiveServerIdentityKey, std::vector<std::uint8_t>(text.begin(), text.end()));
    } catch (...) {
        // The identity only lets the next launch show the library early;
        // the session itself is complete without it.
    }
}

void LibrarySyncCoordinator::recordWatermark(const LibraryFreshnessWatermark& watermark,
                                             const std::string& serverID) noexcept {
    try {
        saveFreshness(*connections_, watermark, serverID);
    } catch (...) {
        // The next check starts again from the old file; this one goes on
        // with the new watermark in memory.
    }
}

std::int64_t LibrarySyncCoordinator::millisecondsSince(Clock::TimePoint start) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start).count();
}

std::optional<LibrarySyncCoordinator::SavedConnection> LibrarySyncCoordinator::loadSavedConnection() {
    auto saved = connections_->load();
    if (!saved) return std::nullopt;
    // A saved file is held to the same rules as a typed address.
    checkServerTransportSecurity(saved->server);
    CustomHTTPHeaders headers;
    try {
        headers = connections_->loadHeaders(saved->server.id);
    } catch (...) {
        headers = {};
    }
    auto policy = connections_->streamingPolicy(saved->server.id);
    return SavedConnection{std::move(saved->server), std::move(saved->credentials), std::move(headers),
                           std::move(policy)};
}

LibrarySyncCoordinator::Result LibrarySyncCoordinator::connect(std::string_view serverAddress,
                                                               const std::string& username,
                                                               const std::string& password,
                                                               const CustomHTTPHeaders::Values& headers,
                                                               const std::optional<std::string>& publicAddress,
                                                               std::stop_token stop) {
    const std::string_view localText = text::trimmingWhitespace(serverAddress);
    std::optional<std::string> localAddress;
    if (!localText.empty()) localAddress = normalizeServerURL(localText);
    const std::optional<std::string> publicBase = normalizePublicServerURL(publicAddress);
    if (!localAddress && !publicBase) throw NavidromeError::invalidServerURL();

    NadrelServer server;
    server.baseURL = localAddress ? *localAddress : *publicBase;
    server.id = serverIdentifier(server.baseURL);
    server.username = username;
    const auto parts = url::split(server.baseURL);
    const auto host = parts ? parts->hostWithoutBrackets() : std::nullopt;
    server.displayName = host && !host->empty() ? *host : "Navidrome";
    if (localAddress) server.publicBaseURL = publicBase;
    // The local-network rule (plain http only to a local IP literal) and
    // the public rule, before anything is sent.
    checkServerTransportSecurity(server);

    const auto validatedHeaders = CustomHTTPHeaders::validating(headers);
    const NavidromeCredentials credentials{username, password};

    // Without a keyring that stores items the connection could not be
    // saved: say so before fetching the whole catalogue.
    connections_->checkKeychainCanStore();

    Result result = runSync(server, credentials, validatedHeaders, true, nullptr, {}, stop);

    std::optional<LibraryScanFacts> facts;
    try {
        facts = result.client.scanStatus(stop).facts;
    } catch (const CancellationError&) {
        // The connection is saved and its catalogue committed; the first
        // watermark is still worth writing.
    }
    LibraryFreshnessWatermark watermark = LibraryFreshnessWatermark::empty();
    const Date now = clock_.wallNow();
    watermark.probedAt = now;
    watermark.refreshedAt = now;
    if (facts) {
        watermark.lastScan = facts->lastScan;
        watermark.songCount = facts->songCount;
    }
    recordWatermark(watermark, server.id);
    return result;
}

}  // namespace nadrel
