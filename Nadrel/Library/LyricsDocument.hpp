/*
 * Defines the value type for a track's lyrics, with its JSON conversions, enum texts and hashes.
 * Equality and hashing cover the same fields, so documents and lines can serve as keys in
 * unordered containers.
 */
#pragma once

#include "Platform/Hash/HashBuilder.hpp"
#include "Platform/Json/EnumText.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// The lyrics of one track in one language or role.
struct LyricsDocument {
    enum class Kind { main, translation, pronunciation, other };

    struct Line {
        // Absent when the line carries no time, which differs from 0, a start at the very
        // beginning.
        std::optional<std::int64_t> startMilliseconds;
        std::string value;

        bool operator==(const Line&) const = default;
    };

    Kind kind = Kind::main;
    std::optional<std::string> languageCode;
    std::optional<std::string> displayArtist;
    std::optional<std::string> displayTitle;
    // With an offset of -500, a line stored at 2000 starts at 1500.
    std::int64_t offsetMilliseconds = 0;  // added to every line's start; may be negative
    bool isSynced = false;
    std::vector<Line> lines;

    bool operator==(const LyricsDocument&) const = default;
};

// Ties each kind to the text that stands for it; a new enumerator needs a row here, and changing a
// text changes what stored JSON must contain.
template <>
struct EnumText<LyricsDocument::Kind> {
    static constexpr std::array cases{
        std::pair{LyricsDocument::Kind::main, std::string_view("main")},
        std::pair{LyricsDocument::Kind::translation, std::string_view("translation")},
        std::pair{LyricsDocument::Kind::pronunciation, std::string_view("pronunciation")},
        std::pair{LyricsDocument::Kind::other, std::string_view("other")},
    };
};

// Declared in the namespace of the types so that argument-dependent lookup finds them.
void to_json(json::Json& out, const LyricsDocument::Line& value);
void from_json(const json::Json& in, LyricsDocument::Line& value);
void to_json(json::Json& out, const LyricsDocument& value);
void from_json(const json::Json& in, LyricsDocument& value);

}  // namespace nadrel

template <>
struct std::hash<nadrel::LyricsDocument::Line> {
    // Takes in exactly the fields the defaulted equality compares, so equal lines have equal
    // hashes. A field left out of equality must stay out of here.
    std::size_t operator()(const nadrel::LyricsDocument::Line& v) const noexcept {
        return nadrel::HashBuilder().add(v.startMilliseconds).add(v.value).value();
    }
};

template <>
struct std::hash<nadrel::LyricsDocument> {
    // Order matters to equality, so two documents with the same lines in a different order are
    // different values.
    std::size_t operator()(const nadrel::LyricsDocument& v) const noexcept {
        return nadrel::HashBuilder()
            .add(v.kind).add(v.languageCode).add(v.displayArtist).add(v.displayTitle).add(v.offsetMilliseconds)
            .add(v.isSynced).add(v.lines)
            .value();
    }
};
