#include "Platform/Settings/SqliteSettingsStore.hpp"

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Paths/XdgPaths.hpp"

namespace nadrel {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS settings ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " kind TEXT NOT NULL,"
    " value)";

sqlite::Connection openStore(const std::filesystem::path& file) {
    files::ensureDirectory(file.parent_path());
    auto open = [&] {
        sqlite::Connection connection(file);
        connection.setBusyTimeout(5000);
        connection.execute("PRAGMA journal_mode=WAL;");
        connection.execute(kSchema);
        return connection;
    };
    try {
        return open();
    } catch (const sqlite::SqliteError& error) {
        if (!error.isCorruption()) throw;
        files::moveAside(file);
        std::filesystem::remove(file.string() + "-wal");
        std::filesystem::remove(file.string() + "-shm");
        return open();
    }
}

}  // namespace

SqliteSettingsStore::SqliteSettingsStore(const std::filesystem::path& file) : connection_(openStore(file)) {}

std::filesystem::path SqliteSettingsStore::defaultFile() { return paths::configDirectory() / "settings.sqlite"; }

std::optional<SettingValue> SqliteSettingsStore::value(const std::string& key) const {
    MutexLock lock(mutex_);
    auto statement = connection_.prepare("SELECT kind, value FROM settings WHERE key = ?1");
    statement.bind(1, key);
    if (!statement.step()) return std::nullopt;
    const std::string kind = statement.text(0);
    try {
        if (kind == "bool") return SettingValue(statement.int64(1) != 0);
        if (kind == "int") return SettingValue(statement.int64(1));
        if (kind == "real") return SettingValue(statement.real(1));
        if (kind == "text") return SettingValue(statement.text(1));
        if (kind == "texts")
            return SettingValue(json::decode<std::vector<std::string>>(json::parse(statement.text(1))));
        if (kind == "data") return SettingValue(statement.blob(1));
    } catch (const json::DecodingError&) {
        // A value that cannot be read is treated like an absent one.
    }
    return std::nullopt;
}

void SqliteSettingsStore::store(const std::string& key, const SettingValue& value) {
    MutexLock lock(mutex_);
    auto statement = connection_.prepare(
        "INSERT INTO settings (key, kind, value) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, value = excluded.value");
    statement.bind(1, key);
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                statement.bind(2, "bool").bind(3, v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                statement.bind(2, "int").bind(3, v);
            } else if constexpr (std::is_same_v<T, double>) {
                statement.bind(2, "real").bind(3, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                statement.bind(2, "text").bind(3, v);
            } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                statement.bind(2, "texts").bind(3, json::dump(json::encode(v)));
            } else {
                statement.bind(2, "data").bindBlob(3, v);
            }
        },
        value);
    statement.run();
}

void SqliteSettingsStore::erase(const std::string& key) {
    MutexLock lock(mutex_);
    auto statement = connection_.prepare("DELETE FROM settings WHERE key = ?1");
    statement.bind(1, key);
    statement.run();
}

}  // namespace nadrel
