#pragma once

#include "Platform/Settings/Settings.hpp"
#include "Platform/Sqlite/SqliteConnection.hpp"

#include <filesystem>

namespace nadrel {

/// The user's settings on one SQLite file ("settings.sqlite" in the config
/// folder), one row per key holding its kind and value. A damaged file is
/// moved aside and replaced by an empty store rather than failing the launch.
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
    mutable Mutex mutex_;
    mutable sqlite::Connection connection_ GUARDED_BY(mutex_);
};

}  // namespace nadrel
