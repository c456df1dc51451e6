/*
 * Derives genre, decade and culture tags from album metadata and counts them. tagsForAlbum turns
 * one album into tags of count 1 through the three naming functions; tagsForArtist runs it over
 * the artist's albums and hands the lists to countedTags, which merges them by tag key. Apart from
 * the constant rule table there is no shared state, so results depend on the arguments alone.
 */
#include "Nadrel/Library/LibraryTagRules.hpp"

#include "Platform/Text/Folding.hpp"
#include "Platform/Text/GraphemeClusters.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace nadrel {
namespace {

// The first character upper-cased and the rest lower-cased, by the default
// (root) case mappings so a Turkish user gets the same names as anyone else.
std::string capitalizedPiece(std::string_view piece) {
    // ASCII pieces need only byte arithmetic: "rOCK" becomes "Rock", while a leading digit or sign
    // stays as it is.
    if (text::isAscii(piece)) {
        std::string out(piece);
        if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
        for (std::size_t i = 1; i < out.size(); ++i)
            if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
        return out;
    }
    // The split falls after the first grapheme cluster, not the first byte, so a multi-byte letter
    // and its combining marks are upper-cased together.
    const std::size_t first = text::GraphemeClusters::firstLength(piece);
    return text::uppercased(piece.substr(0, first)) + text::lowercased(piece.substr(first));
}

// Needles are compared with folded text, so they must be written in lower case without diacritics.
// Unused slots stay empty.
struct CultureRule {
    std::string_view tag;
    std::array<std::string_view, 4> needles;
};

// Checked in this order; the first rule with a match decides.
constexpr std::array<CultureRule, 3> kCultureRules{{
    {"J-Pop", {"j-pop", "jpop", "japanese pop", ""}},
    {"K-Pop", {"k-pop", "kpop", "korean pop", ""}},
    {"C-Pop", {"c-pop", "cpop", "mandopop", "cantopop"}},
}};

}  // namespace

std::optional<std::string> canonicalGenreName(std::string_view genre) {
    const std::string_view trimmed = text::trimmingWhitespace(genre);
    if (trimmed.empty()) return std::nullopt;
    std::string spaced(trimmed);
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    std::replace(spaced.begin(), spaced.end(), '-', ' ');

    // Splits at spaces and rejoins with '-'. Adjacent separators give empty pieces, which are
    // skipped: "hip__hop" yields "hip", "" and "hop", hence "Hip-Hop".
    std::string name;
    std::size_t start = 0;
    while (start <= spaced.size()) {
        std::size_t end = spaced.find(' ', start);
        if (end == std::string::npos) end = spaced.size();
        if (end > start) {
            if (!name.empty()) name += '-';
            name += capitalizedPiece(std::string_view(spaced).substr(start, end - start));
        }
        // After the last piece end equals the size, so start becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return name;
}

std::optional<std::string> decadeLabel(std::optional<std::int64_t> year) {
    // The range guarantees a positive four-digit year, so the remainder below is never negative:
    // 1987 - 7 gives "1980s".
    if (!year || *year < 1000 || *year > 2999) return std::nullopt;
    return std::to_string(*year - *year % 10) + "s";
}

std::optional<std::string> cultureTag(const Album& album) {
    // The joining spaces keep neighbouring fields apart: a title ending in "K" before an artist
    // "Pop" folds to "k pop", which does not match "kpop".
    std::string joined = album.title;
    joined += ' ';
    joined += album.artistName;
    for (const auto& genre : album.genres) {
        joined += ' ';
        joined += genre;
    }
    const std::string folded = text::foldingCaseAndDiacritics(joined);
    for (const auto& rule : kCultureRules) {
        for (const auto needle : rule.needles) {
            // Empty needles must be skipped, because find reports an empty string at position 0 of
            // every text.
            if (!needle.empty() && folded.find(needle) != std::string::npos) return std::string(rule.tag);
        }
    }
    return std::nullopt;
}

std::vector<LibraryTag> tagsForAlbum(const Album& album) {
    std::vector<LibraryTag> tags;
    tags.reserve(album.genres.size() + 2);
    for (const auto& genre : album.genres) {
        if (auto name = canonicalGenreName(genre)) {
            tags.push_back(LibraryTag{LibraryTag::Kind::genre, std::move(*name), 1, std::nullopt});
        }
    }
    if (auto decade = decadeLabel(album.year)) {
        tags.push_back(LibraryTag{LibraryTag::Kind::decade, std::move(*decade), 1, std::nullopt});
    }
    if (auto culture = cultureTag(album)) {
        tags.push_back(LibraryTag{LibraryTag::Kind::culture, std::move(*culture), 1, std::nullopt});
    }
    return tags;
}

std::vector<LibraryTag> countedTags(const std::vector<const std::vector<LibraryTag>*>& albumTagLists) {
    std::vector<LibraryTag> tags;
    std::unordered_map<std::string, std::size_t> indexByKey;
    for (const auto* list : albumTagLists) {
        for (const auto& tag : *list) {
            // tags.size() is the position the new tag is about to take, so the stored index is
            // right only if the push_back follows at once. For a known key try_emplace leaves the
            // old index.
            auto [it, inserted] = indexByKey.try_emplace(tag.id(), tags.size());
            if (inserted) tags.push_back(LibraryTag{tag.kind, tag.value, 0, std::nullopt});
            // Adds one per tag entry and ignores the entry's own count; a key listed twice by one
            // album adds 2.
            tags[it->second].count += 1;
        }
    }
    // Sorting comes last because it makes the positions in indexByKey stale. Stability is what
    // keeps ties in first-seen order.
    std::stable_sort(tags.begin(), tags.end(),
                     [](const LibraryTag& a, const LibraryTag& b) { return a.count > b.count; });
    return tags;
}

std::vector<LibraryTag> tagsForArtist(const Artist& artist, const std::vector<Album>& albums) {
    std::vector<std::vector<LibraryTag>> own;
    for (const auto& album : albums) {
        if (album.artistID && *album.artistID == artist.id) own.push_back(tagsForAlbum(album));
    }
    // Pointers are taken only once own is complete, since growing it could move the lists and
    // leave the pointers dangling.
    std::vector<const std::vector<LibraryTag>*> lists;
    lists.reserve(own.size());
    for (const auto& list : own) lists.push_back(&list);
    return countedTags(lists);
}

}  // namespace nadrel
