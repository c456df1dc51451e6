#pragma once

#include "Platform/Hash/HashBuilder.hpp"
#include "Platform/Json/EnumText.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

/// A tag of the library home and of related items.
struct LibraryTag {
    enum class Kind { genre, decade, culture };

    Kind kind = Kind::genre;
    std::string value;
    std::int64_t count = 0;
    std::optional<std::string> knowledgeType;

    /// The tag key: "genre:Rock", "decade:1990s". Count and knowledge type
    /// take no part in it.
    std::string id() const;

    bool operator==(const LibraryTag&) const = default;
};

template <>
struct EnumText<LibraryTag::Kind> {
    static constexpr std::array cases{
        std::pair{LibraryTag::Kind::genre, std::string_view("genre")},
        std::pair{LibraryTag::Kind::decade, std::string_view("decade")},
        std::pair{LibraryTag::Kind::culture, std::string_view("culture")},
    };
};

inline std::string LibraryTag::id() const {
    std::string key(rawValue(kind));
    key += ':';
    key += value;
    return key;
}

}  // namespace nadrel

template <>
struct std::hash<nadrel::LibraryTag> {
    std::size_t operator()(const nadrel::LibraryTag& v) const noexcept {
        return nadrel::HashBuilder().add(v.kind).add(v.value).add(v.count).add(v.knowledgeType).value();
    }
};
