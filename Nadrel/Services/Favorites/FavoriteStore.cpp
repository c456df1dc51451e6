#include "Nadrel/Services/Favorites/FavoriteStore.hpp"

#include "Nadrel/Services/StoreFile.hpp"
#include "Platform/Paths/XdgPaths.hpp"

namespace nadrel {
namespace {

std::string prefix(const std::string& serverID, FavoriteKind kind) {
    return serverID + (kind == FavoriteKind::album ? ":album:" : ":artist:");
}

}  // namespace

FavoriteStore::FavoriteStore(std::optional<std::filesystem::path> folder) {
    const auto directory = folder ? *folder : paths::applicationSupportDirectory();
    files::ensureDirectory(directory);
    url_ = directory / kFileName;
    auto loaded = services::loadStoreFile<std::set<std::string>>(url_, "favorites");
    MutexLock lock(mutex_);
    if (loaded) values_ = std::move(*loaded);
}

std::string FavoriteStore::key(const std::string& serverID, FavoriteKind kind, const std::string& id) {
    return prefix(serverID, kind) + id;
}

std::set<std::string> FavoriteStore::ids(const std::string& serverID, FavoriteKind kind) const {
    const auto start = prefix(serverID, kind);
    MutexLock lock(mutex_);
    std::set<std::string> out;
    // Keys sort by their text, so the keys of one prefix are adjacent.
    for (auto it = values_.lower_bound(start); it != values_.end() && it->starts_with(start); ++it)
        out.insert(it->substr(start.size()));
    return out;
}

void FavoriteStore::replace(const std::string& serverID, FavoriteKind kind, const std::set<std::string>& ids) {
    const auto start = prefix(serverID, kind);
    MutexLock lock(mutex_);
    std::erase_if(values_, [&](const std::string& key) { return key.starts_with(start); });
    for (const auto& id : ids) values_.insert(start + id);
    save();
}

bool FavoriteStore::toggle(const std::string& serverID, FavoriteKind kind, const std::string& id) {
    const auto key = FavoriteStore::key(serverID, kind, id);
    MutexLock lock(mutex_);
    if (!values_.erase(key)) values_.insert(key);
    const bool isFavorite = values_.contains(key);
    save();
    return isFavorite;
}

void FavoriteStore::save() const { files::saveJson(url_, values_); }

}  // namespace nadrel
