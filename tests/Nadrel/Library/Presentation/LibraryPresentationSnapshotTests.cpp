#include "Nadrel/Library/LibraryHomeBuilder.hpp"
#include "Nadrel/Library/LibraryPresentationSnapshot.hpp"
#include "Nadrel/Library/SearchSnapshot.hpp"
#include "tests/Nadrel/Library/Presentation/CatalogueFixtures.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace nadrel {
namespace {

using fixtures::idsOf;
using fixtures::makeAlbum;
using fixtures::makeArtist;
using Set = LibraryPresentationSnapshot::IDSet;

// Artists:  main (Rock 1990s), b-two and a-two (Rock 1990s each), rock-only
// (Rock 2000s), jazz (Jazz), silent (no albums).
class SnapshotFixture : public ::testing::Test {
protected:
    std::vector<Artist> artists = {
        makeArtist("main", "Main"),         makeArtist("b-two", "Beta"),     makeArtist("a-two", "Alpha"),
        makeArtist("rock-only", "Aardvark"), makeArtist("jazz", "Jazz Trio"), makeArtist("silent", "Silent"),
    };
    std::vector<Album> albums = {
        makeAlbum("m2", "Zoo", "main", 1996, {"Rock"}),
        makeAlbum("m1", "apple", "main", 1996, {"rock", "hip-hop", "Hip Hop"}),
        makeAlbum("m0", "Early", "main", std::nullopt, {}),
        makeAlbum("b1", "Beta One", "b-two", 1992, {"Rock"}),
        makeAlbum("a1", "Alpha One", "a-two", 1991, {"Rock"}),
        makeAlbum("r1", "Rock Only", "rock-only", 2004, {"Rock"}),
        makeAlbum("j1", "Blue", "jazz", 1959, {"Jazz"}),
        makeAlbum("orphan", "Nobody's", std::nullopt, 1993, {"Rock"}),
    };
    LibraryPresentationSnapshot snapshot{7, 1, albums, artists, buildLibraryHome(albums, artists, 1)};
};

TEST_F(SnapshotFixture, KeepsItsArgumentsAndBuildsEveryIndex) {
    EXPECT_EQ(snapshot.catalogRevision(), 7);
    EXPECT_EQ(snapshot.presentationRevision(), 1);
    EXPECT_EQ(snapshot.albums(), albums);
    EXPECT_EQ(snapshot.artists(), artists);

    // Discography order; albums without artist are in no list.
    EXPECT_EQ(idsOf(snapshot.albumsByArtistID().at("main")), (std::vector<std::string>{"m0", "m2", "m1"}));
    EXPECT_EQ(snapshot.albumsByArtistID().size(), 5u);
    EXPECT_FALSE(snapshot.albumsByArtistID().contains("silent"));

    EXPECT_EQ(snapshot.artistTagsByID().size(), artists.size());
    EXPECT_TRUE(snapshot.artistTagsByID().at("silent").empty());
    EXPECT_EQ(snapshot.albumTagsByID().size(), albums.size());
    EXPECT_TRUE(snapshot.albumTagsByID().at("m0").empty());
    // Two genre entries that canonicalise alike count once.
    EXPECT_EQ(snapshot.albumTagsByID().at("m1"), (Set{"genre:Rock", "genre:Hip-Hop", "decade:1990s"}));

    EXPECT_EQ(snapshot.artistIDsByTagID().at("genre:Rock"), (Set{"main", "b-two", "a-two", "rock-only"}));
    EXPECT_EQ(snapshot.albumIDsByTagID().at("decade:1990s"), (Set{"m1", "m2", "b1", "a1", "orphan"}));
    EXPECT_EQ(snapshot.albumIDsByGenreID().at("genre:Hip-Hop"), (Set{"m1"}));
    EXPECT_EQ(snapshot.albumByID().at("orphan")->title, "Nobody's");
    EXPECT_EQ(snapshot.artistByID().at("jazz").name, "Jazz Trio");

    // Invariants over every index.
    for (const auto& [key, ids] : snapshot.artistIDsByTagID()) EXPECT_FALSE(ids.empty()) << key;
    for (const auto& [key, ids] : snapshot.albumIDsByTagID()) {
        EXPECT_FALSE(ids.empty()) << key;
        for (const auto& id : ids) EXPECT_TRUE(snapshot.albumTagsByID().at(id).contains(key)) << key;
    }
    for (const auto& [key, ids] : snapshot.albumIDsByGenreID()) {
        EXPECT_EQ(key.rfind("genre:", 0), 0u);
        EXPECT_EQ(ids, snapshot.albumIDsByTagID().at(key));
    }
    for (const auto& [key, ids] : snapshot.albumIDsByTagID()) {
        if (key.rfind("genre:", 0) == 0) {
            EXPECT_TRUE(snapshot.albumIDsByGenreID().contains(key)) << key;
        }
    }
}

TEST_F(SnapshotFixture, RelatedArtistsBySharedKeysThenName) {
    EXPECT_EQ(idsOf(snapshot.relatedArtists("main", 12)),
              (std::vector<std::string>{"a-two", "b-two", "rock-only"}));
    EXPECT_EQ(idsOf(snapshot.relatedArtists("main", 2)), (std::vector<std::string>{"a-two", "b-two"}));
    EXPECT_TRUE(snapshot.relatedArtists("main", 0).empty());
    EXPECT_TRUE(snapshot.relatedArtists("silent", 12).empty());
    EXPECT_TRUE(snapshot.relatedArtists("unknown", 12).empty());
    EXPECT_TRUE(snapshot.relatedArtists("jazz", 12).empty());  // shares no tag with anyone
}

TEST_F(SnapshotFixture, RelatedAlbumsNeverTheItemItself) {
    // m2 carries genre:Rock and decade:1990s. Score 2: b1, a1, m1, orphan
    // (ordered by title: "Alpha One", "Beta One", "Nobody's", "apple");
    // score 1: r1.
    EXPECT_EQ(idsOf(snapshot.relatedAlbums("m2", 24)), (std::vector<std::string>{"a1", "b1", "orphan", "m1", "r1"}));
    EXPECT_TRUE(snapshot.relatedAlbums("m0", 24).empty());
    EXPECT_TRUE(snapshot.relatedAlbums("missing", 24).empty());
    EXPECT_EQ(snapshot.relatedAlbums("j1", 24).size(), 0u);
}

TEST_F(SnapshotFixture, AlbumsForTagFollowTheSnapshotOrderAndGenresOnly) {
    EXPECT_EQ(idsOf(snapshot.albumsForTag(LibraryTag::Kind::genre, "Rock")),
              (std::vector<std::string>{"m2", "m1", "b1", "a1", "r1", "orphan"}));
    EXPECT_EQ(idsOf(snapshot.albumsForTag(LibraryTag::Kind::genre, "Hip-Hop")), (std::vector<std::string>{"m1"}));
    EXPECT_TRUE(snapshot.albumsForTag(LibraryTag::Kind::decade, "1990s").empty());
    EXPECT_TRUE(snapshot.albumsForTag(LibraryTag::Kind::culture, "J-Pop").empty());
    EXPECT_TRUE(snapshot.albumsForTag(LibraryTag::Kind::genre, "Shoegaze").empty());
}

TEST_F(SnapshotFixture, ReadsFromSeveralThreadsAgree) {
    const auto expected = idsOf(snapshot.relatedAlbums("m2", 24));
    std::vector<std::thread> readers;
    // One whole byte per reader: std::vector<bool> packs its elements into
    // shared words, so writes from several threads would race.
    std::vector<char> same(4, 0);
    for (std::size_t t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] { same[t] = idsOf(snapshot.relatedAlbums("m2", 24)) == expected ? 1 : 0; });
    }
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(same, std::vector<char>(4, 1));
}

TEST(LibraryPresentationSnapshot, EmptyLibrary) {
    const LibraryPresentationSnapshot snapshot(1, 0, {}, {}, LibraryHome{});
    EXPECT_TRUE(snapshot.albumsByArtistID().empty());
    EXPECT_TRUE(snapshot.artistTagsByID().empty());
    EXPECT_TRUE(snapshot.albumTagsByID().empty());
    EXPECT_TRUE(snapshot.artistIDsByTagID().empty());
    EXPECT_TRUE(snapshot.albumIDsByTagID().empty());
    EXPECT_TRUE(snapshot.albumIDsByGenreID().empty());
    EXPECT_TRUE(snapshot.relatedArtists("x", 5).empty());
    EXPECT_TRUE(snapshot.relatedAlbums("x", 5).empty());
    EXPECT_TRUE(snapshot.albumsForTag(LibraryTag::Kind::genre, "Rock").empty());
}

TEST(SearchSnapshot, EmptyIsOneSharedStartingValue) {
    const auto& empty = SearchSnapshot::empty();
    EXPECT_EQ(&empty, &SearchSnapshot::empty());
    EXPECT_EQ(empty.query, "");
    EXPECT_EQ(empty.generation, 0);
    EXPECT_TRUE(empty.albums.empty());
    EXPECT_TRUE(empty.artists.empty());
    EXPECT_FALSE(empty.hasMoreAlbums);
}

}  // namespace
}  // namespace nadrel
