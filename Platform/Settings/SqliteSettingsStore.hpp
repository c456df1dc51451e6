#pragma once

#include "Platform/Settings/Settings.hpp"
#include "Platform/Sqlite/SqliteConnection.hpp"

#include <filesystem>
#include <optional>

namespace nadrel {

/// The user's settings on one SQLite file ("settings.sqlite" in the config
/// folder), one row per key holding its kind and value. A damaged file (found
/// by a quick check at open, or by a corruption code on any later read or
/// write) is moved aside with its "-wal"/"-shm" companions, logged once, and
/// replaced by an empty store rather than failing every launch.
class SqliteSettingsStore final : public Settings {
public:
    /// Opens or creates the file. Throws sqlite::SqliteError or
    /// files::FileError when the folder or a fresh file cannot be created.
    explicit SqliteSettingsStore(const std::filesystem::path& file);

    static std::filesystem::path defaultFile();

    std::optional<SettingValue> value(const std::string& key) const override;

protected:
    void store(const std::string& key, const SettingValue& value) override;
    void erase(const std::string& key) override;

private:
    /// Runs `body` on the connection; a corruption code sets the file aside,
    /// opens a fresh store and runs `body` once more on it.
    template <typename Body>
    auto withConnection(Body&& body) const;
    void startOverAfter(const sqlite::SqliteError& error) const REQUIRES(mutex_);

    std::filesystem::path file_;
    mutable Mutex mutex_;
    mutable std::optional<sqlite::Connection> connection_ GUARDED_BY(mutex_);
};

}  // namespace nadrel
