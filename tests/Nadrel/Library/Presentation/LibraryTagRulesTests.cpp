#include "Nadrel/Library/LibraryTagRules.hpp"
#include "tests/Nadrel/Library/Presentation/CatalogueFixtures.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using fixtures::makeAlbum;
using fixtures::makeArtist;

TEST(LibraryTagRules, CanonicalGenreName) {
    struct Row {
        const char* name;
        std::string input;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"underscore and blanks", "  hip_hop ", "Hip-Hop"},
        {"hyphens and shouting", "DRUM-and-BASS", "Drum-And-Bass"},
        {"punctuation inside a piece", "r&b", "R&b"},
        {"slash piece", "Rock / Pop", "Rock-/-Pop"},
        {"empty", "", std::nullopt},
        {"blanks and newlines only", " \t\n\u3000", std::nullopt},
        {"hyphen only gives the empty name", "-", ""},
        {"underscore space hyphen gives the empty name", "_ -", ""},
        {"other whitespace stays inside a piece", "lo\tfi", "Lo\tfi"},
        {"runs of spaces collapse", "post   rock", "Post-Rock"},
        {"accented first letter", "\u00E9lectro pop", "\u00C9lectro-Pop"},
        {"sharp s grows when first", "\u00DFound", "SSound"},
        {"decomposed first grapheme stays whole", "e\u0301cole", "E\u0301cole"},
        {"no Turkish mapping", "istanbul INDIE", "Istanbul-Indie"},
        {"CJK unchanged", "\u6C11\u8B20", "\u6C11\u8B20"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(canonicalGenreName(row.input), row.expected);
    }
}

TEST(LibraryTagRules, DecadeLabel) {
    struct Row {
        const char* name;
        std::optional<std::int64_t> year;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"ordinary", 1987, "1980s"},       {"round", 2000, "2000s"},
        {"lowest", 1000, "1000s"},         {"highest", 2999, "2990s"},
        {"below range", 999, std::nullopt}, {"above range", 3000, std::nullopt},
        {"negative", -1987, std::nullopt}, {"absent", std::nullopt, std::nullopt},
        {"huge", INT64_MAX, std::nullopt},  {"tiny", INT64_MIN, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decadeLabel(row.year), row.expected);
    }
}

TEST(LibraryTagRules, CultureTagFirstMatchingGroupDecides) {
    struct Row {
        const char* name;
        Album album;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"title decides whatever the genres", makeAlbum("a", "Best of J-POP", {}, {}, {"Mandopop"}), "J-Pop"},
        {"japanese before korean", makeAlbum("a", "Hits", {}, {}, {"K-Pop", "Japanese Pop"}), "J-Pop"},
        {"mandopop", makeAlbum("a", "Hits", {}, {}, {"Mandopop"}), "C-Pop"},
        {"accented cantopop", makeAlbum("a", "Hits", {}, {}, {"Cantop\u00F3p"}), "C-Pop"},
        {"artist name counts", makeAlbum("a", "Hits", {}, {}, {}, "KPOP Stars"), "K-Pop"},
        {"space instead of hyphen", makeAlbum("a", "Hits", {}, {}, {"K Pop"}), std::nullopt},
        {"plain substring inside a word", makeAlbum("a", "Pick-pop", {}, {}, {}), "K-Pop"},
        {"pieces joined by spaces match across fields", makeAlbum("a", "Korean", {}, {}, {}, "Pop"), "K-Pop"},
        {"nothing", makeAlbum("a", "Hits", {}, {}, {"Rock"}), std::nullopt},
        {"empty album", makeAlbum("", "", {}, {}, {}, ""), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cultureTag(row.album), row.expected);
    }
}

TEST(LibraryTagRules, TagsForAlbumKeepDuplicatesInOrder) {
    EXPECT_TRUE(tagsForAlbum(makeAlbum("a", "Hits", "r1")).empty());

    const auto tags = tagsForAlbum(makeAlbum("a", "Hits", "r1", 1994, {"Rock", "rock", "  ", "-"}));
    const std::vector<LibraryTag> expected = {
        {LibraryTag::Kind::genre, "Rock", 1, std::nullopt},
        {LibraryTag::Kind::genre, "Rock", 1, std::nullopt},
        {LibraryTag::Kind::genre, "", 1, std::nullopt},
        {LibraryTag::Kind::decade, "1990s", 1, std::nullopt},
    };
    EXPECT_EQ(tags, expected);

    const auto withCulture = tagsForAlbum(makeAlbum("b", "K-Pop Hits", "r1", 2015, {}));
    ASSERT_EQ(withCulture.size(), 2u);
    EXPECT_EQ(withCulture[1], (LibraryTag{LibraryTag::Kind::culture, "K-Pop", 1, std::nullopt}));
}

TEST(LibraryTagRules, TagsForArtistCountsEveryTagOfOwnAlbumsOnly) {
    const auto artist = makeArtist("r1", "Band");
    const std::vector<Album> albums = {
        makeAlbum("a1", "One", "r1", 1994, {"Rock", "rock"}),
        makeAlbum("a2", "Two", "r2", 1994, {"Jazz"}),
        makeAlbum("a3", "Three", std::nullopt, 1994, {"Rock"}),
        makeAlbum("a4", "Four", "r1", 1996, {"Pop", "Rock"}),
        makeAlbum("a5", "Five", "R1", 1996, {"Rock"}),  // identifiers compare exactly
    };
    const auto tags = tagsForArtist(artist, albums);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[0], (LibraryTag{LibraryTag::Kind::genre, "Rock", 3, std::nullopt}));
    EXPECT_EQ(tags[1], (LibraryTag{LibraryTag::Kind::decade, "1990s", 2, std::nullopt}));
    EXPECT_EQ(tags[2], (LibraryTag{LibraryTag::Kind::genre, "Pop", 1, std::nullopt}));

    EXPECT_TRUE(tagsForArtist(artist, {albums[1], albums[2]}).empty());
    EXPECT_TRUE(tagsForArtist(artist, {}).empty());
}

}  // namespace
}  // namespace nadrel
