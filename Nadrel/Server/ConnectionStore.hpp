#pragma once

#include "Nadrel/Library/NadrelServer.hpp"
#include "Nadrel/Server/CustomHTTPHeaders.hpp"
#include "Nadrel/Server/KeychainStore.hpp"
#include "Nadrel/Server/NavidromeCredentials.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "SorvanCore/Streaming/SVStreamProfile.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

class Settings;

/// The one remembered server connection: the server in "connection.json",
/// its password and extra headers in the keychain, its streaming policy in
/// "streaming-policy-<id>.json" beside it (and the sync coordinator's
/// "freshness-<id>.json"), where <id> is the server identifier's UTF-8 bytes
/// in URL-safe Base64 without padding. Files are written whole and
/// atomically.
///
/// An actor: operations run one at a time (the mutex serialises whole
/// operations; the store holds no other state), so a save and a load of the
/// connection never interleave.
class ConnectionStore {
public:
    struct SavedConnection {
        NadrelServer server;
        NavidromeCredentials credentials;
        bool operator==(const SavedConnection&) const = default;
    };

    static constexpr const char* kActiveServerIdentityKey = "nadrel.activeServer.identity.v1";

    /// The folder defaults to the application-support folder. Throws
    /// files::FileError when the folder cannot be created.
    explicit ConnectionStore(KeychainStore keychain, std::optional<std::filesystem::path> directory = std::nullopt);

    /// Credentials into the keychain, then the server into "connection.json";
    /// a failed keychain write leaves the file untouched. Throws
    /// NavidromeError (invalidServerURL) for an address with user
    /// information (nothing is saved), KeychainError, files::FileError.
    void save(const NadrelServer& server, const NavidromeCredentials& credentials);
    /// Whether the keychain can store the credentials: checked before work
    /// that only pays off once they are saved. Throws KeychainError.
    void checkKeychainCanStore();

    /// None when there is no "connection.json" or no credentials item for
    /// its server. Throws json::DecodingError for content that does not
    /// decode, NavidromeError (invalidServerURL) for a saved address with
    /// user information, KeychainError, files::FileError (unreadable file).
    std::optional<SavedConnection> load();

    /// Throws KeychainError.
    void saveHeaders(const CustomHTTPHeaders& headers, const std::string& serverID);
    /// Empty headers when there is no item. Throws KeychainError,
    /// json::DecodingError.
    CustomHTTPHeaders loadHeaders(const std::string& serverID);

    /// The default policy when there is no file or it cannot be read.
    sorvan::SVStreamingPolicy streamingPolicy(const std::string& serverID);
    /// Throws files::FileError.
    void saveStreamingPolicy(const sorvan::SVStreamingPolicy& policy, const std::string& serverID);

    std::filesystem::path freshnessURL(const std::string& serverID) const;
    const std::filesystem::path& indexURL() const noexcept { return indexURL_; }

    /// Removes the server's keychain items and its policy and freshness
    /// files; never fails. A keychain item that cannot be removed is logged.
    void forget(const std::string& serverID);
    /// Removes "connection.json"; never fails.
    void clear();

    /// The server the window shows, from the settings; none when absent,
    /// undecodable or carrying user information in an address.
    static std::optional<NadrelServer> loadActiveServerIdentity(const Settings& settings);

    /// URL-safe Base64 of the UTF-8 bytes, without padding.
    static std::string encodedServerID(std::string_view serverID);

private:
    std::filesystem::path policyURL(const std::string& serverID) const;

    KeychainStore keychain_;
    std::filesystem::path directory_;
    std::filesystem::path indexURL_;
    Mutex operation_;
};

}  // namespace nadrel
