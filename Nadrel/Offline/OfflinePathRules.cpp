#include "Nadrel/Offline/OfflinePathRules.hpp"

#include <algorithm>

namespace nadrel::offline {

std::string albumKey(std::string_view albumID, std::string_view serverID) {
    std::string key(serverID);
    key += "::";
    key += albumID;
    return key;
}

std::optional<std::filesystem::path> relativeAlbumFolder(std::string_view key) {
    if (key.find('\0') != std::string_view::npos) return std::nullopt;
    std::string replaced;
    replaced.reserve(key.size());
    for (std::size_t i = 0; i < key.size();) {
        if (key.compare(i, 2, "::") == 0) {
            replaced += '/';
            i += 2;
        } else {
            replaced += key[i++];
        }
    }
    std::filesystem::path relative;
    std::size_t start = 0;
    while (true) {
        const auto slash = replaced.find('/', start);
        const std::string piece = replaced.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
        relative /= piece;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return relative;
}

bool isStrictlyInside(const std::filesystem::path& path, const std::filesystem::path& base) {
    const auto normalPath = path.lexically_normal();
    const auto normalBase = base.lexically_normal();
    auto p = normalPath.begin();
    for (auto b = normalBase.begin(); b != normalBase.end(); ++b) {
        if (b->empty()) continue;  // the trailing "" of a base written with a final "/"
        if (p == normalPath.end() || *p != *b) return false;
        ++p;
    }
    for (; p != normalPath.end(); ++p)
        if (!p->empty() && *p != "." && *p != "..") return true;
    return false;
}

std::string trackFileStem(std::string_view trackID) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(trackID.size());
    for (const char c : trackID) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace nadrel::offline
