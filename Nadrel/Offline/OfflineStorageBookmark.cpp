#include "Nadrel/Offline/OfflineStorageBookmark.hpp"

#include "Platform/Crypto/Base64.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <sys/stat.h>

#include <cstdint>

namespace nadrel::offline {

// The stored bookmark is text: the folder's facts as base64 of JSON.
std::string base64Encode(std::string_view bytes) {
    return crypto::base64Encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::string> base64Decode(std::string_view text) {
    const auto bytes = crypto::base64Decode(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> makeBookmark(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    json::Json bookmark = json::Json::object();
    bookmark["path"] = std::filesystem::absolute(folder).lexically_normal().string();
    bookmark["device"] = static_cast<std::uint64_t>(info.st_dev);
    bookmark["inode"] = static_cast<std::uint64_t>(info.st_ino);
    return json::dump(bookmark);
}

std::optional<std::filesystem::path> resolveBookmark(std::string_view bookmark) {
    try {
        const auto value = json::parse(bookmark);
        const auto path = json::required<std::string>(value, "path");
        const auto device = json::required<std::uint64_t>(value, "device");
        const auto inode = json::required<std::uint64_t>(value, "inode");
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
        if (static_cast<std::uint64_t>(info.st_dev) != device || static_cast<std::uint64_t>(info.st_ino) != inode)
            return std::nullopt;
        return std::filesystem::path(path);
    } catch (const json::DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace nadrel::offline
