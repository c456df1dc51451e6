#pragma once

#include "Nadrel/Offline/OfflineStorageRoot.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace nadrel {

/// FNV-1a, 64 bits, over the bytes of the text.
std::uint64_t fnv1a64(std::string_view bytes) noexcept;

/// "user-" and the signed decimal of fnv1a64(path). The hash is the same in
/// every run, so choosing a folder again after a restart replaces its root
/// in the registry instead of adding a second root for the same folder.
std::string userStorageRootID(std::string_view path);

/// The root for a folder the user chose: that id, the folder's last path
/// component as its name, its path, and the folder's bookmark (its device
/// and inode now), so a disk unmounted from that path, or another folder
/// put in its place, is not taken for it. No bookmark when the folder does
/// not exist yet; the caller creates it first.
OfflineStorageRoot userStorageRoot(const std::filesystem::path& folder);

}  // namespace nadrel
