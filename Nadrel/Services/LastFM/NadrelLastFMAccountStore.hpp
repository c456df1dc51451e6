#pragma once

#include "Nadrel/Server/KeychainStore.hpp"
#include "Platform/Concurrency/Mutex.hpp"

#include <functional>
#include <optional>
#include <string>

namespace nadrel {

class Settings;

/// The user's Last.fm link: user name and session key (kept only in the
/// keyring, item "com.tarv.nadrel.lastfm" / "session", as the JSON
/// {"key", "username"}) and the scrobble switch (setting
/// "nadrel.lastfm.scrobbleEnabled", absent = on). The session key and user
/// name are set and cleared together.
///
/// Thread-safe: the settings sheet writes it on the main thread while the
/// write-back flusher reads it from its worker, so the fields sit behind one
/// lock instead of a hop to the main thread. Keyring calls are made outside
/// the lock. The session key is never logged.
class NadrelLastFMAccountStore {
public:
    static constexpr const char* kService = "com.tarv.nadrel.lastfm";
    static constexpr const char* kAccount = "session";
    static constexpr const char* kScrobbleEnabledKey = "nadrel.lastfm.scrobbleEnabled";

    /// Loads the switch and the stored session. A missing, unreadable or
    /// undecodable keyring item leaves the store not linked; an unreachable
    /// keyring (no Secret Service) is logged.
    NadrelLastFMAccountStore(Settings& settings, KeychainStore keychain);

    /// The one store of the program, over the default settings and the
    /// desktop's Secret Service; created on first use.
    static NadrelLastFMAccountStore& shared();

    std::optional<std::string> username() const;
    std::optional<std::string> sessionKey() const;
    bool isScrobbleEnabled() const;
    /// Stores the switch and writes it to the settings at once.
    void setScrobbleEnabled(bool enabled);
    /// Linked: a session key is present.
    bool isLinked() const;

    /// A successful link: key and name in memory, then the keyring item,
    /// then the switch on. A keyring write failure is logged; the link holds
    /// for this run.
    void storeSession(const std::string& key, const std::string& username);

    /// Ends the link: key and name cleared, then the keyring item deleted.
    /// Throws KeychainStore::KeychainError when the item could not be
    /// deleted (the account would otherwise come back at the next start; an
    /// item that is already gone counts as deleted);
    /// the in-memory state is cleared either way. The switch keeps its value.
    void disconnect();

    /// Called after every change of the published fields (name, switch), on
    /// the changing thread, outside the lock.
    void setOnChange(std::function<void()> onChange);

private:
    void notify();

    Settings& settings_;
    KeychainStore keychain_;
    mutable Mutex mutex_;
    std::optional<std::string> username_ GUARDED_BY(mutex_);
    std::optional<std::string> sessionKey_ GUARDED_BY(mutex_);
    bool isScrobbleEnabled_ GUARDED_BY(mutex_) = true;
    std::function<void()> onChange_ GUARDED_BY(mutex_);
};

}  // namespace nadrel
