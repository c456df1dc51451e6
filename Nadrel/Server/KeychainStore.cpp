#include "Nadrel/Server/KeychainStore.hpp"

#include "Platform/Keychain/LibsecretSecretStore.hpp"

namespace nadrel {

KeychainStore::KeychainError::KeychainError(std::int32_t status)
    : Error("The operation couldn’t be completed. (Keychain status " + std::to_string(status) + ".)"),
      status_(status) {}

KeychainStore::KeychainError KeychainStore::KeychainError::unexpectedStatus(std::int32_t status) {
    return KeychainError(status);
}

KeychainStore KeychainStore::system() {
    static const auto shared = std::make_shared<keychain::LibsecretSecretStore>();
    return KeychainStore(shared);
}

std::optional<KeychainStore::Bytes> KeychainStore::read(const std::string& service, const std::string& account) const {
    try {
        return store_->read(service, account);
    } catch (const keychain::SecretStoreError& error) {
        throw KeychainError::unexpectedStatus(error.status());
    }
}

void KeychainStore::save(const Bytes& data, const std::string& service, const std::string& account) const {
    try {
        store_->save(data, service, account);
    } catch (const keychain::SecretStoreError& error) {
        throw KeychainError::unexpectedStatus(error.status());
    }
}

std::int32_t KeychainStore::remove(const std::string& service, const std::string& account) const noexcept {
    try {
        store_->remove(service, account);
        return keychain::status::kSuccess;
    } catch (const keychain::SecretStoreError& error) {
        return error.status();
    } catch (...) {
        return keychain::status::kInternal;
    }
}

}  // namespace nadrel
