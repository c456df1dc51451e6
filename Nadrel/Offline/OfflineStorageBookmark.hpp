#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel::offline {

// A folder's bookmark on Linux: its path together with the device and inode
// it had when the user chose it. It resolves only to that same folder, so a
// folder deleted and made again under the same name (or a different disk
// mounted there) is not taken for the one the user chose.

/// The bookmark of an existing folder; none when it is not a folder.
std::optional<std::string> makeBookmark(const std::filesystem::path& folder);

/// The folder, when it still exists as the same directory; otherwise none.
std::optional<std::filesystem::path> resolveBookmark(std::string_view bookmark);

/// Standard Base64 with padding (the JSON form of byte data).
std::string base64Encode(std::string_view bytes);
/// None for text that is not Base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace nadrel::offline
