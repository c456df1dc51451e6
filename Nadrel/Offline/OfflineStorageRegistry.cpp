#include "Nadrel/Offline/OfflineStorageRegistry.hpp"

#include "Nadrel/Offline/OfflineStorageBookmark.hpp"

#include <system_error>

namespace nadrel {

void to_json(json::Json& out, const OfflineStorageRoot& value) {
    out = json::Json::object();
    json::put(out, "id", value.id);
    json::put(out, "displayName", value.displayName);
    json::put(out, "path", value.path);
    if (value.bookmark) json::put(out, "bookmark", offline::base64Encode(*value.bookmark));
}

void from_json(const json::Json& in, OfflineStorageRoot& value) {
    value.id = json::required<std::string>(in, "id");
    value.displayName = json::required<std::string>(in, "displayName");
    value.path = json::required<std::string>(in, "path");
    value.bookmark.reset();
    if (const auto text = json::optional<std::string>(in, "bookmark")) {
        value.bookmark = offline::base64Decode(*text);
        if (!value.bookmark) throw json::DecodingError("bookmark is not Base64");
    }
}

void to_json(json::Json& out, const OfflineStorageRegistry& value) {
    out = json::Json::object();
    json::put(out, "roots", value.roots);
    json::put(out, "defaultRootID", value.defaultRootID);
}

void from_json(const json::Json& in, OfflineStorageRegistry& value) {
    value.roots = json::required<std::vector<OfflineStorageRoot>>(in, "roots");
    value.defaultRootID = json::required<std::string>(in, "defaultRootID");
}

std::optional<OfflineStorageRoot> OfflineStorageRegistry::root(std::string_view id) const {
    for (const auto& candidate : roots)
        if (candidate.id == id) return candidate;
    return std::nullopt;
}

OfflineStorageRegistry OfflineStorageRegistry::defaultRegistry(const std::filesystem::path& managementFolder) {
    auto folder = managementFolder.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    OfflineStorageRoot managed{std::string(kManagedRootID), folder.filename().string(), folder.string(), std::nullopt};
    return {{std::move(managed)}, std::string(kManagedRootID)};
}

std::optional<std::filesystem::path> OfflineStorageRegistry::resolve(const OfflineStorageRoot& root) {
    if (root.bookmark) return offline::resolveBookmark(*root.bookmark);
    return std::filesystem::path(root.path);
}

bool OfflineStorageRegistry::isRootAvailable(std::string_view id, const std::vector<OfflineStorageRoot>& roots) {
    const auto root = OfflineStorageRegistry{roots, {}}.root(id);
    if (!root) return false;
    const auto folder = resolve(*root);
    if (!folder) return false;
    std::error_code error;
    return std::filesystem::is_directory(*folder, error);
}

}  // namespace nadrel
