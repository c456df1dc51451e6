#include "Platform/Settings/SqliteSettingsStore.hpp"

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Paths/XdgPaths.hpp"

#include <sqlite3.h>

namespace nadrel {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS settings ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " kind TEXT NOT NULL,"
    " value)";

sqlite::Connection openOnce(const std::filesystem::path& file) {
    sqlite::Connection connection(file);
    connection.setBusyTimeout(5000);
    connection.execute("PRAGMA journal_mode=WAL;");
    connection.execute(kSchema);
    // A damaged page behind an intact schema would otherwise fail every read
    // on every launch, and a damaged index would silently hide keys.
    {
        auto check = connection.prepare("PRAGMA quick_check;");
        const std::string verdict = check.step() ? check.text(0) : std::string("no answer");
        if (verdict != "ok") throw sqlite::SqliteError(SQLITE_CORRUPT, SQLITE_CORRUPT, "quick_check: " + verdict);
    }
    return connection;
}

// Moves the damaged file aside with its companions (replaying its journal onto
// a fresh file would damage that too) and says so once.
void setAside(const std::filesystem::path& file, const sqlite::SqliteError& error) {
    const auto aside = files::moveAside(file);
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::filesystem::path companion = file.string() + suffix;
        std::error_code ignored;
        if (!std::filesystem::exists(companion, ignored)) continue;
        if (aside) std::filesystem::rename(companion, aside->string() + suffix, ignored);
        if (ignored || !aside) std::filesystem::remove(companion, ignored);
    }
    log::write("com.tarv.nadrel", "runtime",
               "[settings] state=set-aside code=" + std::to_string(error.code()) +
                   " file=" + (aside ? aside->filename().string() : std::string("none")));
}

sqlite::Connection openStore(const std::filesystem::path& file) {
    files::ensureDirectory(file.parent_path());
    try {
        return openOnce(file);
    } catch (const sqlite::SqliteError& error) {
        if (!error.isCorruption()) throw;
        setAside(file, error);
        return openOnce(file);
    }
}

}  // namespace

SqliteSettingsStore::SqliteSettingsStore(const std::filesystem::path& file)
    : file_(file), connection_(openStore(file)) {}

void SqliteSettingsStore::startOverAfter(const sqlite::SqliteError& error) const {
    connection_.reset();
    setAside(file_, error);
    connection_.emplace(openOnce(file_));
}

template <typename Body>
auto SqliteSettingsStore::withConnection(Body&& body) const {
    MutexLock lock(mutex_);
    if (!connection_) connection_.emplace(openOnce(file_));
    try {
        return body(*connection_);
    } catch (const sqlite::SqliteError& error) {
        if (!error.isCorruption()) throw;
        startOverAfter(error);
    }
    return body(*connection_);
}

std::filesystem::path SqliteSettingsStore::defaultFile() { return paths::configDirectory() / "settings.sqlite"; }

std::optional<SettingValue> SqliteSettingsStore::value(const std::string& key) const {
    return withConnection([&](sqlite::Connection& connection) -> std::optional<SettingValue> {
        auto statement = connection.prepare("SELECT kind, value FROM settings WHERE key = ?1");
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
    });
}

void SqliteSettingsStore::store(const std::string& key, const SettingValue& value) {
    withConnection([&](sqlite::Connection& connection) {
        auto statement = connection.prepare(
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
    });
}

void SqliteSettingsStore::erase(const std::string& key) {
    withConnection([&](sqlite::Connection& connection) {
        auto statement = connection.prepare("DELETE FROM settings WHERE key = ?1");
        statement.bind(1, key);
        statement.run();
    });
}

}  // namespace nadrel
