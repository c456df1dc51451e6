#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <optional>
#include <string>

namespace nadrel {

/// One place offline albums live: the built-in "nadrel-managed" root (the
/// store's management folder) or a folder the user chose ("user-<number>").
struct OfflineStorageRoot {
    std::string id;
    std::string displayName;  // the folder's last path component
    std::string path;
    /// Bytes that turn back into the folder (OfflineStorageBookmark); absent
    /// for the built-in root.
    std::optional<std::string> bookmark;

    bool operator==(const OfflineStorageRoot&) const = default;
};

/// {"id", "displayName", "path", "bookmark" (Base64, left out when absent)}
void to_json(json::Json& out, const OfflineStorageRoot& value);
void from_json(const json::Json& in, OfflineStorageRoot& value);

}  // namespace nadrel
