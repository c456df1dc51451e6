#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel::keychain {

/// Outcome codes of the secret store. They keep the values of the keychain
/// status codes the rest of the program reports (a missing item is -25300),
/// so a failure reads the same in every log line.
namespace status {
inline constexpr std::int32_t kSuccess = 0;
/// No item matches.
inline constexpr std::int32_t kItemNotFound = -25300;
/// No secret service answers: no session bus, or nobody owns
/// "org.freedesktop.secrets" on it.
inline constexpr std::int32_t kNotAvailable = -25291;
/// The collection is locked and was not unlocked (no prompt possible, or
/// the user dismissed it).
inline constexpr std::int32_t kInteractionNotAllowed = -25308;
/// The service answered with a failure of its own.
inline constexpr std::int32_t kInternal = -2070;
}  // namespace status

/// A secret-store operation failed; `status()` is one of the codes above.
class SecretStoreError final : public Error {
public:
    SecretStoreError(std::int32_t status, const std::string& detail)
        : Error(std::string(summary(status)) + " Nothing is written to a file instead. (Status " +
                std::to_string(status) + ": " + detail + ".)"),
          status_(status) {}
    std::int32_t status() const noexcept { return status_; }

private:
    static const char* summary(std::int32_t status) noexcept {
        switch (status) {
        case status::kNotAvailable: return "No Secret Service keyring is running on the session bus.";
        case status::kInteractionNotAllowed: return "The keyring is locked and was not unlocked.";
        case status::kItemNotFound: return "The keyring holds no such item.";
        default: return "The keyring refused the operation.";
        }
    }

    std::int32_t status_;
};

/// Generic-password items addressed by (service, account), the item's data
/// being the payload. Items are kept only where the platform keeps secrets
/// (never in a plain file), readable only while the store is unlocked.
/// Implementations are thread-safe.
class SecretStore {
public:
    using Bytes = std::vector<std::uint8_t>;

    virtual ~SecretStore() = default;
    /// The item's data; none when no item exists. Throws SecretStoreError.
    virtual std::optional<Bytes> read(const std::string& service, const std::string& account) = 0;
    /// Writes the item, replacing an existing one in place, so a failed write
    /// leaves the previous item as it was. Throws SecretStoreError.
    virtual void save(const Bytes& data, const std::string& service, const std::string& account) = 0;
    /// Removes the item; a missing item is not a failure. Throws
    /// SecretStoreError when the store cannot be reached or refuses.
    virtual void remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace nadrel::keychain
