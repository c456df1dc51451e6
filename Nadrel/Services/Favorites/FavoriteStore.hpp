#pragma once

#include "Platform/Concurrency/Mutex.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace nadrel {

/// What a favourite is.
enum class FavoriteKind { album, artist };

/// The local favourites of every server as keys "<server>:<album|artist>:<id>"
/// in "favorites.json" (a JSON array of the keys), written whole and
/// atomically after every change. An actor: each operation runs whole under
/// the lock.
class FavoriteStore {
public:
    static constexpr const char* kFileName = "favorites.json";

    /// The folder defaults to the application-support folder. A file that
    /// cannot be read or decoded is moved aside and the set starts empty.
    /// Throws files::FileError when the folder cannot be created.
    explicit FavoriteStore(std::optional<std::filesystem::path> folder = std::nullopt);

    const std::filesystem::path& url() const noexcept { return url_; }

    /// The identifiers of that server and kind.
    std::set<std::string> ids(const std::string& serverID, FavoriteKind kind) const;
    /// Makes `ids` the server's favourites of that kind (other servers and
    /// the other kind untouched) and saves. Throws files::FileError; the
    /// change stays in memory.
    void replace(const std::string& serverID, FavoriteKind kind, const std::set<std::string>& ids);
    /// Flips one favourite and saves; true when it is a favourite afterwards.
    /// Throws files::FileError; the flip stays in memory.
    bool toggle(const std::string& serverID, FavoriteKind kind, const std::string& id);

    /// "<server>:<kind word>:<id>"
    static std::string key(const std::string& serverID, FavoriteKind kind, const std::string& id);

private:
    void save() const REQUIRES(mutex_);

    std::filesystem::path url_;
    mutable Mutex mutex_;
    std::set<std::string> values_ GUARDED_BY(mutex_);
};

}  // namespace nadrel
