#include "Nadrel/Server/KeychainStore.hpp"

#include "Platform/Keychain/LibsecretSecretStore.hpp"

namespace nadrel {

namespace {

std::string describeStatus(std::int32_t status) {
    std::string text;
    switch (status) {
    case keychain::status::kNotAvailable:
        text = "No Secret Service keyring is running (for example GNOME Keyring or KWallet), so the password "
               "cannot be stored.";
        break;
    case keychain::status::kInteractionNotAllowed:
        text = "The keyring is locked. Unlock it and try again.";
        break;
    case keychain::status::kItemNotFound:
        text = "The keyring holds no saved item for this server.";
        break;
    default:
        text = "The keyring refused the operation.";
        break;
    }
    return text + " The password is never written to a file. (Keyring status " + std::to_string(status) + ".)";
}

}  // namespace

KeychainStore::KeychainError::KeychainError(std::int32_t status) : Error(describeStatus(status)), status_(status) {}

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

void KeychainStore::checkCanStore() const {
    static const std::string kAccount = "check";
    save(Bytes{'o', 'k'}, kStorageCheckService, kAccount);
    // Left behind, the item is harmless and is replaced by the next check.
    (void)remove(kStorageCheckService, kAccount);
}

std::int32_t KeychainStore::remove(const std::string& service, const std::string& account) const noexcept {
    try {
        store_->remove(service, account);
        return keychain::status::kSuccess;
    } catch (const keychain::SecretStoreError& error) {
        // An item that is already gone is what the removal wanted.
        return error.status() == keychain::status::kItemNotFound ? keychain::status::kSuccess : error.status();
    } catch (...) {
        return keychain::status::kInternal;
    }
}

}  // namespace nadrel
