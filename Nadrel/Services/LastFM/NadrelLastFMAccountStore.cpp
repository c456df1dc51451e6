#include "Nadrel/Services/LastFM/NadrelLastFMAccountStore.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Settings/Settings.hpp"

namespace nadrel {
namespace {

struct StoredSession {
    std::string key;
    std::string username;
};

std::optional<StoredSession> decodeSession(const KeychainStore::Bytes& data) {
    try {
        const auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        return StoredSession{json::required<std::string>(value, "key"), json::required<std::string>(value, "username")};
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

KeychainStore::Bytes encodeSession(const std::string& key, const std::string& username) {
    json::Json value = json::Json::object();
    json::put(value, "key", key);
    json::put(value, "username", username);
    const auto text = json::dump(value);
    return KeychainStore::Bytes(text.begin(), text.end());
}

}  // namespace

NadrelLastFMAccountStore::NadrelLastFMAccountStore(Settings& settings, KeychainStore keychain)
    : settings_(settings), keychain_(std::move(keychain)) {
    const bool enabled = settings_.boolValue(kScrobbleEnabledKey).value_or(true);
    std::optional<StoredSession> session;
    try {
        if (const auto data = keychain_.read(kService, kAccount)) session = decodeSession(*data);
    } catch (const KeychainStore::KeychainError& error) {
        // Without a keyring the account simply reads as not linked; the line
        // tells why a link made earlier did not come back.
        runtimeLog("lastfm", "session=unavailable status=" + std::to_string(error.status()));
    }
    MutexLock lock(mutex_);
    isScrobbleEnabled_ = enabled;
    if (session) {
        sessionKey_ = std::move(session->key);
        username_ = std::move(session->username);
    }
}

NadrelLastFMAccountStore& NadrelLastFMAccountStore::shared() {
    static NadrelLastFMAccountStore store(defaultSettings(), KeychainStore::system());
    return store;
}

std::optional<std::string> NadrelLastFMAccountStore::username() const {
    MutexLock lock(mutex_);
    return username_;
}

std::optional<std::string> NadrelLastFMAccountStore::sessionKey() const {
    MutexLock lock(mutex_);
    return sessionKey_;
}

bool NadrelLastFMAccountStore::isScrobbleEnabled() const {
    MutexLock lock(mutex_);
    return isScrobbleEnabled_;
}

bool NadrelLastFMAccountStore::isLinked() const {
    MutexLock lock(mutex_);
    return sessionKey_.has_value();
}

void NadrelLastFMAccountStore::setScrobbleEnabled(bool enabled) {
    {
        MutexLock lock(mutex_);
        isScrobbleEnabled_ = enabled;
    }
    settings_.set(kScrobbleEnabledKey, enabled);
    notify();
}

void NadrelLastFMAccountStore::storeSession(const std::string& key, const std::string& username) {
    {
        MutexLock lock(mutex_);
        sessionKey_ = key;
        username_ = username;
    }
    try {
        keychain_.save(encodeSession(key, username), kService, kAccount);
    } catch (const KeychainStore::KeychainError& error) {
        runtimeLog("lastfm", "session=not-saved status=" + std::to_string(error.status()));
    }
    setScrobbleEnabled(true);
}

void NadrelLastFMAccountStore::disconnect() {
    {
        MutexLock lock(mutex_);
        sessionKey_.reset();
        username_.reset();
    }
    notify();
    const auto status = keychain_.remove(kService, kAccount);
    if (status == keychain::status::kSuccess) return;
    // The item would bring the account back at the next start while the
    // user believes it removed.
    runtimeLog("lastfm", "session=delete-failed status=" + std::to_string(status));
    throw KeychainStore::KeychainError::unexpectedStatus(status);
}

void NadrelLastFMAccountStore::setOnChange(std::function<void()> onChange) {
    MutexLock lock(mutex_);
    onChange_ = std::move(onChange);
}

void NadrelLastFMAccountStore::notify() {
    std::function<void()> onChange;
    {
        MutexLock lock(mutex_);
        onChange = onChange_;
    }
    if (onChange) onChange();
}

}  // namespace nadrel
