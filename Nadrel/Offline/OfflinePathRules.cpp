#include "Nadrel/Offline/OfflinePathRules.hpp"

#include "Platform/Crypto/Digest.hpp"
#include "Platform/Text/PercentEncoding.hpp"

namespace nadrel::offline {

namespace {

constexpr std::size_t kShortenedPrefixBytes = 80;
constexpr std::size_t kDigestHexDigits = 32;

bool keptAsIs(unsigned char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.';
}

}  // namespace

std::string albumKey(std::string_view albumID, std::string_view serverID) {
    std::string key(serverID);
    key += "::";
    key += albumID;
    return key;
}

std::optional<std::string> pathComponent(std::string_view identifier) {
    if (identifier.empty()) return std::nullopt;
    std::string name = text::percentEncoded(identifier, [&](unsigned char byte, std::size_t i) {
        const bool edgeDot = byte == '.' && (i == 0 || i + 1 == identifier.size());
        return keptAsIs(byte) && !edgeDot;
    });
    if (name.size() <= kMaximumComponentBytes) return name;

    std::size_t cut = kShortenedPrefixBytes;
    // Step back over a "%XX" the cut would split.
    if (name[cut - 1] == '%')
        cut -= 1;
    else if (name[cut - 2] == '%')
        cut -= 2;
    name.resize(cut);
    name += '~';
    name += crypto::sha256Hex(identifier).substr(0, kDigestHexDigits);
    return name;
}

std::optional<std::filesystem::path> relativeAlbumFolder(std::string_view albumID, std::string_view serverID) {
    auto server = pathComponent(serverID);
    auto album = pathComponent(albumID);
    if (!server || !album) return std::nullopt;
    return std::filesystem::path(*server) / *album;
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

std::string trackFileStem(std::string_view trackID) { return pathComponent(trackID).value_or("%"); }

bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace nadrel::offline
