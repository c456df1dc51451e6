#pragma once

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Keychain/SecretStore.hpp"

#include <memory>
#include <optional>
#include <string>

namespace nadrel::keychain {

/// The Secret Service (org.freedesktop.secrets over D-Bus) through libsecret.
/// Items carry the attributes "service" and "account" under the schema
/// "com.tarv.nadrel.GenericPassword" and live in the default collection.
/// With no Secret Service, or a locked collection that cannot be unlocked,
/// every operation fails with SecretStoreError; nothing is ever written
/// anywhere else.
class LibsecretSecretStore final : public SecretStore {
public:
    /// Talks to the Secret Service on the session bus. Nothing is contacted
    /// before the first operation.
    LibsecretSecretStore();
    ~LibsecretSecretStore() override;
    LibsecretSecretStore(const LibsecretSecretStore&) = delete;
    LibsecretSecretStore& operator=(const LibsecretSecretStore&) = delete;

    std::optional<Bytes> read(const std::string& service, const std::string& account) override;
    void save(const Bytes& data, const std::string& service, const std::string& account) override;
    void remove(const std::string& service, const std::string& account) override;

private:
    struct Service;
    std::shared_ptr<Service> service();
    // After a failure the next operation opens the service afresh, so a
    // restarted keyring daemon (with a new session) is picked up.
    void forget(const std::shared_ptr<Service>& failed);
    template <typename Body>
    auto withService(Body body);

    Mutex mutex_;
    std::shared_ptr<Service> service_ GUARDED_BY(mutex_);
};

}  // namespace nadrel::keychain
