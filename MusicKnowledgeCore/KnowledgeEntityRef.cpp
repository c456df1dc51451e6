/*
 * Gives entity references their text, JSON and hash forms. The two enumeration functions are
 * inverses, and from_json reaches parseRawValue through requiredEnum, so an unknown kind is
 * refused there.
 */
#include "MusicKnowledgeCore/KnowledgeEntityRef.hpp"

#include "MusicKnowledgeCore/KnowledgeHashing.hpp"
#include "MusicKnowledgeCore/KnowledgeJsonSupport.hpp"

namespace nadrel::knowledge {

std::string_view rawValue(KnowledgeEntityKind kind) noexcept {
    switch (kind) {
        case KnowledgeEntityKind::artist: return "artist";
        case KnowledgeEntityKind::album: return "album";
        case KnowledgeEntityKind::track: return "track";
    }
    // Reached only by a value cast from outside the enumeration.
    return "album";
}

bool parseRawValue(std::string_view text, KnowledgeEntityKind& out) noexcept {
    // A new kind must be added to this list as well as to the switch above, or its text will be
    // written but refused on reading.
    for (auto kind : {KnowledgeEntityKind::artist, KnowledgeEntityKind::album, KnowledgeEntityKind::track}) {
        if (rawValue(kind) == text) {
            out = kind;
            return true;
        }
    }
    return false;
}

void to_json(json::Json& out, const KnowledgeEntityRef& ref) {
    out = json::Json::object();
    out["kind"] = std::string(rawValue(ref.kind));
    out["id"] = ref.id;
}

void from_json(const json::Json& in, KnowledgeEntityRef& ref) {
    ref.kind = requiredEnum<KnowledgeEntityKind>(in, "kind");
    ref.id = json::required<std::string>(in, "id");
}

}  // namespace nadrel::knowledge

std::size_t std::hash<nadrel::knowledge::KnowledgeEntityRef>::operator()(
    const nadrel::knowledge::KnowledgeEntityRef& ref) const noexcept {
    // Uses both compared fields, as the unordered maps keyed by entity need: equal references must
    // land in the same bucket.
    std::size_t seed = 0;
    nadrel::knowledge::hashField(seed, ref.kind);
    nadrel::knowledge::hashField(seed, ref.id);
    return seed;
}
