/*
 * Derives tag identifiers by hashing a text built from key, type and taxonomy version; any change
 * to that text's form changes the identifiers.
 */
#include "MusicKnowledgeCore/StableKnowledgeID.hpp"

#include "Platform/Crypto/Digest.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <algorithm>

namespace nadrel::knowledge {

std::string StableKnowledgeID::nameText(std::string_view key, KnowledgeTagType type, std::int64_t taxonomyVersion) {
    std::string name = "sorvan.tag.v";
    name += std::to_string(taxonomyVersion);
    name += ':';
    name += rawValue(type);
    name += ':';
    // Lower-casing makes "Rock" and "rock" share one identifier.
    name += text::lowercased(key);
    return name;
}

Uuid StableKnowledgeID::tagID(std::string_view key, KnowledgeTagType type, std::int64_t taxonomyVersion) {
    const auto digest = crypto::sha256(crypto::bytesOf(nameText(key, type, taxonomyVersion)));
    Uuid::Bytes bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    // The high four bits become the version: 0xA7 turns into 0x57.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);
    // The top two bits become the variant: 0xFF turns into 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes);
}

}  // namespace nadrel::knowledge
