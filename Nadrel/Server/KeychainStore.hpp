#pragma once

#include "Platform/Errors/Error.hpp"
#include "Platform/Keychain/SecretStore.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// Generic-password items of the program over the platform's secret store.
/// Stateless apart from the store it talks to; callable from any thread.
/// There is never a fallback to anything but the secret store: without one,
/// every operation fails.
class KeychainStore {
public:
    /// The keychain refused or could not be reached. The description says
    /// what is missing (no keyring running, or a locked one) in English.
    class KeychainError final : public Error {
    public:
        enum class Case { unexpectedStatus };
        static KeychainError unexpectedStatus(std::int32_t status);
        Case errorCase() const noexcept { return Case::unexpectedStatus; }
        std::int32_t status() const noexcept { return status_; }

    private:
        explicit KeychainError(std::int32_t status);
        std::int32_t status_;
    };

    using Bytes = std::vector<std::uint8_t>;

    static constexpr const char* kCredentialsService = "com.tarv.nadrel.navidrome";
    static constexpr const char* kHeadersService = "com.tarv.nadrel.navidrome.headers";
    static constexpr const char* kStorageCheckService = "com.tarv.nadrel.keyring-check";

    explicit KeychainStore(std::shared_ptr<keychain::SecretStore> store) : store_(std::move(store)) {}
    /// The desktop's Secret Service (libsecret).
    static KeychainStore system();

    /// The item's data; none when no item exists. Throws KeychainError.
    std::optional<Bytes> read(const std::string& service, const std::string& account) const;
    /// Replaces the item in place (the old item stays when the write fails).
    /// Throws KeychainError.
    void save(const Bytes& data, const std::string& service, const std::string& account) const;
    /// Stores a small item of its own and removes it again, so a keyring
    /// that is missing or stays locked is found before anything depends on
    /// it. Throws KeychainError.
    void checkCanStore() const;
    /// Removes the item; a missing item is fine. Never throws: returns the
    /// status, so the caller can log a failure (0 on success).
    std::int32_t remove(const std::string& service, const std::string& account) const noexcept;

private:
    std::shared_ptr<keychain::SecretStore> store_;
};

}  // namespace nadrel
