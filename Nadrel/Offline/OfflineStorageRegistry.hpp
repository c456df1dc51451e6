#pragma once

#include "Nadrel/Offline/OfflineStorageRoot.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel {

/// The storage roots and the one new downloads go to, as kept in
/// "storage-roots.json": {"roots": [...], "defaultRootID": "..."}.
struct OfflineStorageRegistry {
    static constexpr std::string_view kManagedRootID = "nadrel-managed";

    std::vector<OfflineStorageRoot> roots;  // in the order they were added
    std::string defaultRootID;

    bool operator==(const OfflineStorageRegistry&) const = default;

    /// The first root with that id; later ones with the same id are never found.
    std::optional<OfflineStorageRoot> root(std::string_view id) const;

    /// One built-in root on the management folder, which is also the default.
    static OfflineStorageRegistry defaultRegistry(const std::filesystem::path& managementFolder);

    /// The root's folder: its bookmark's folder when it has one (none when
    /// that does not resolve), else its path. Starts no access of any kind.
    static std::optional<std::filesystem::path> resolve(const OfflineStorageRoot& root);

    /// Whether the root with that id resolves to an existing directory.
    static bool isRootAvailable(std::string_view id, const std::vector<OfflineStorageRoot>& roots);
};

void to_json(json::Json& out, const OfflineStorageRegistry& value);
void from_json(const json::Json& in, OfflineStorageRegistry& value);

}  // namespace nadrel
