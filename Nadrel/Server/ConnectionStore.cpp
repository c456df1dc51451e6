/*
 * Keeps a server connection in three places: an index file naming the server, keychain items filed
 * under its identifier, and per-server files whose names encode that identifier. Loading goes from
 * the index file to the keychain, so the identifier ties the parts together. The methods that
 * touch these files or the keychain hold the operation lock throughout, so a load cannot fall
 * between the two writes of a save. The active server's identity is read separately, from the
 * settings and without the lock.
 */
#include "Nadrel/Server/ConnectionStore.hpp"

#include "Nadrel/Diagnostics/Digests.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Server/NavidromeError.hpp"
#include "Nadrel/Server/ServerAddressRules.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Paths/XdgPaths.hpp"
#include "Platform/Settings/Settings.hpp"

#include <cerrno>
#include <system_error>

namespace nadrel {
namespace {

using sorvan::SVStreamingPolicy;

template <typename T>
T decodeBytes(const KeychainStore::Bytes& bytes, std::string_view what) {
    // Borrows the bytes without copying; the length is passed along, so no terminator is needed.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return json::decode<T>(json::parse(text), what);
}

KeychainStore::Bytes encodeBytes(const json::Json& value) {
    const auto text = json::dump(value);
    return KeychainStore::Bytes(text.begin(), text.end());
}

// Reads a file that defines the connection: a missing file is none, a file
// that exists but cannot be read is a failure (not "no connection").
std::optional<std::string> readDefiningFile(const std::filesystem::path& path) {
    // exists() returns false both for a missing file and for a failed check; only the error code
    // tells them apart.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        if (error) throw files::FileError("checking", path, error.value());
        return std::nullopt;
    }
    auto text = files::readFile(path);
    // EIO stands in when errno is 0, since an error with code 0 would read as success.
    if (!text) throw files::FileError("reading", path, errno != 0 ? errno : EIO);
    return text;
}

void removeIgnoringFailure(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

// Makes an identifier usable inside a file name: the output has no slash or dot, so it cannot
// change the path. Three bytes become four characters, "abc" giving "YWJj"; a remainder of two
// gives three ("ab" to "YWI") and of one gives two ("a" to "YQ").
std::string ConnectionStore::encodedServerID(std::string_view serverID) {
    // RFC 4648 section 5: the URL- and filename-safe alphabet; no padding.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((serverID.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended, which
    // would spill ones into the neighbouring bytes of the group.
    const auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(serverID[at])); };
    for (; i + 3 <= serverID.size(); i += 3) {
        const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 0x3F];
    }
    if (const auto rest = serverID.size() - i; rest > 0) {
        // Missing bytes count as zero bits, and characters made only of such bits are not written.
        const std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out += kAlphabet[(group >> 18) & 0x3F];
        out += kAlphabet[(group >> 12) & 0x3F];
        if (rest == 2) out += kAlphabet[(group >> 6) & 0x3F];
    }
    return out;
}

ConnectionStore::ConnectionStore(KeychainStore keychain, std::optional<std::filesystem::path> directory)
    : keychain_(std::move(keychain)), directory_(directory ? *directory : paths::applicationSupportDirectory()) {
    // Must come before the first save, which writes into this directory.
    files::ensureDirectory(directory_);
    indexURL_ = directory_ / "connection.json";
}

std::filesystem::path ConnectionStore::policyURL(const std::string& serverID) const {
    return directory_ / ("streaming-policy-" + encodedServerID(serverID) + ".json");
}

std::filesystem::path ConnectionStore::freshnessURL(const std::string& serverID) const {
    return directory_ / ("freshness-" + encodedServerID(serverID) + ".json");
}

void ConnectionStore::save(const NadrelServer& server, const NavidromeCredentials& credentials) {
    // A password in the address would land in the file, the keychain
    // account and everything keyed by the identifier.
    if (serverCarriesUserInfo(server)) throw NavidromeError::invalidServerURL();
    MutexLock lock(operation_);
    // The keychain goes first: if it throws, the index file still names the previous connection.
    // The other order could leave an index file pointing at credentials that were never stored.
    keychain_.save(encodeBytes(json::encode(credentials)), KeychainStore::kCredentialsService, server.id);
    files::writeAtomically(indexURL_, json::dump(json::encode(server)));
}

void ConnectionStore::checkKeychainCanStore() {
    MutexLock lock(operation_);
    keychain_.checkCanStore();
}

std::optional<ConnectionStore::SavedConnection> ConnectionStore::load() {
    MutexLock lock(operation_);
    const auto text = readDefiningFile(indexURL_);
    if (!text) return std::nullopt;
    auto server = json::decode<NadrelServer>(json::parse(*text), "connection.json");
    // Repeats the check made in save(), because the file's content may not have come from there.
    if (serverCarriesUserInfo(server)) throw NavidromeError::invalidServerURL();
    const auto item = keychain_.read(KeychainStore::kCredentialsService, server.id);
    // A server without stored credentials counts as no connection, not as a failure.
    if (!item) return std::nullopt;
    auto credentials = decodeBytes<NavidromeCredentials>(*item, "credentials");
    return SavedConnection{std::move(server), std::move(credentials)};
}

void ConnectionStore::saveHeaders(const CustomHTTPHeaders& headers, const std::string& serverID) {
    MutexLock lock(operation_);
    keychain_.save(encodeBytes(json::encode(headers)), KeychainStore::kHeadersService, serverID);
}

CustomHTTPHeaders ConnectionStore::loadHeaders(const std::string& serverID) {
    MutexLock lock(operation_);
    const auto item = keychain_.read(KeychainStore::kHeadersService, serverID);
    // Custom headers are optional, so a missing item is an empty set; one that does not decode
    // still throws.
    if (!item) return {};
    return decodeBytes<CustomHTTPHeaders>(*item, "headers");
}

SVStreamingPolicy ConnectionStore::streamingPolicy(const std::string& serverID) {
    MutexLock lock(operation_);
    // A file that does not decode is moved aside, so the next save cannot
    // overwrite what the user may still want back.
    try {
        // No stored value and a FileError both end in the default policy; other exceptions reach
        // the caller.
        return files::loadJson<SVStreamingPolicy>(policyURL(serverID)).value_or(SVStreamingPolicy::defaultPolicy());
    } catch (const files::FileError&) {
        return SVStreamingPolicy::defaultPolicy();
    }
}

void ConnectionStore::saveStreamingPolicy(const SVStreamingPolicy& policy, const std::string& serverID) {
    MutexLock lock(operation_);
    files::writeAtomically(policyURL(serverID), json::dump(json::encode(policy)));
}

// Removes what is stored under one identifier but leaves the index file, which clear() deletes.
// Until then load() still finds the server there, and returns none once its credentials are gone.
// The log line carries a hash of the identifier, not the identifier itself.
void ConnectionStore::forget(const std::string& serverID) {
    MutexLock lock(operation_);
    for (const char* service : {KeychainStore::kCredentialsService, KeychainStore::kHeadersService}) {
        // The removal never fails the disconnect, but an item left behind
        // is a credential the user believes gone: say so.
        if (const auto status = keychain_.remove(service, serverID); status != 0)
            runtimeLog("navidrome", std::string("state=keychain-delete-failed service=") + service +
                                        " server=" + stableHexHash(serverID) + " status=" + std::to_string(status));
    }
    // Either file may never have been written; removing a missing file is no error.
    removeIgnoringFailure(policyURL(serverID));
    removeIgnoringFailure(freshnessURL(serverID));
}

// Deletes only the index file. That is enough for load() to return none, while keychain items and
// per-server files stay until forget().
void ConnectionStore::clear() {
    MutexLock lock(operation_);
    removeIgnoringFailure(indexURL_);
}

// A missing value, one that fails with DecodingError and an address carrying user info all give
// none, so the caller cannot tell them apart. Unlike load(), it does not throw for user info.
std::optional<NadrelServer> ConnectionStore::loadActiveServerIdentity(const Settings& settings) {
    const auto data = settings.dataValue(kActiveServerIdentityKey);
    if (!data) return std::nullopt;
    try {
        auto server = decodeBytes<NadrelServer>(*data, "active server");
        if (serverCarriesUserInfo(server)) return std::nullopt;
        return server;
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace nadrel
