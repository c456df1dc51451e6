/*
 * Checks the catalogue's value types at their JSON border and as plain values. The JSON tests send
 * values through encoding, text, parsing and decoding and compare the result with the original, so
 * they lean on each type's equality operator. Hand-written JSON adds nulls, missing keys and wrong
 * types, the last two ending in json::DecodingError where a required value is concerned. The
 * remaining tests pin ids, raw enum texts, the log description and hashes. The tests share no
 * state, just one template helper, and can run in any order.
 */
#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/Artist.hpp"
#include "Nadrel/Library/DeliveryResolutionError.hpp"
#include "Nadrel/Library/LibraryHome.hpp"
#include "Nadrel/Library/LibraryTab.hpp"
#include "Nadrel/Library/LibraryTag.hpp"
#include "Nadrel/Library/LyricsDocument.hpp"
#include "Nadrel/Library/NadrelServer.hpp"
#include "Nadrel/Library/ResolvedDelivery.hpp"
#include "Nadrel/Library/ServerCapabilities.hpp"
#include "Nadrel/Library/Track.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using json::Json;

// Goes through dumped text and not just the Json tree, so a value that changes while being written
// or parsed, such as a double, breaks the comparison too.
template <typename T>
T roundTrip(const T& value) {
    return json::decode<T>(json::parse(json::dump(json::encode(value))));
}

TEST(CatalogueJson, FullValuesRoundTripWithTheirKeys) {
    // All thirteen keys checked below get a value here. An optional left empty would drop out of
    // the JSON and fail its key check.
    const Album album{"al-1", "https://h", "Kind of Blue", "ar-1", "Miles Davis", 1959,
                      {"Jazz", "Modal"}, "cv-1", 5, 2757.5, Date::fromReferenceSeconds(123.25), "m-1",
                      AudioFormatFacts{"flac", 96000, 24, 2}};
    EXPECT_EQ(roundTrip(album), album);
    const Json albumJson = json::encode(album);
    for (const char* key : {"id", "serverID", "title", "artistID", "artistName", "year", "genres", "coverArtID",
                            "songCount", "duration", "updatedAt", "offlineManifestID", "sourceFormat"}) {
        EXPECT_TRUE(albumJson.contains(key)) << key;
    }
    // The date travels as a bare number of reference seconds. 123.25 has an exact binary form, so
    // the doubles compare equal without a tolerance.
    EXPECT_EQ(albumJson["updatedAt"].get<double>(), 123.25);

    const Artist artist{"ar-1", "https://h", "Miles Davis", "Davis, Miles", "cv-9", 12};
    EXPECT_EQ(roundTrip(artist), artist);
    // 31'000'000'000 is past the 32-bit limit of 4'294'967'295, so a size narrowed on its way
    // through JSON would come back different.
    const Track track{"tr-1", "al-1", "https://h", "So What", 1, 1, 562.0, AudioFormatFacts{"flac", 44100, 16, 2},
                      31'000'000'000LL};
    EXPECT_EQ(roundTrip(track), track);
    const NadrelServer server{"https://music.example.org", "https://music.example.org", "alice",
                              "music.example.org", "https://public.example.org"};
    EXPECT_EQ(roundTrip(server), server);
    // Five values went in and five keys must come out, so an extra key fails here even if the
    // value still round-trips.
    EXPECT_EQ(json::encode(server).size(), 5u);
}

TEST(CatalogueJson, AbsentOptionalsAreLeftOutAndReadBackAbsent) {
    // year is an explicit null, while updatedAt, duration and others have no key at all. Both
    // forms must read as absent.
    const Json minimal = json::parse(
        R"({"id":"a","serverID":"s","title":"T","artistName":"A","genres":[],"songCount":0,"year":null})");
    const auto album = json::decode<Album>(minimal);
    EXPECT_TRUE(album.genres.empty());
    EXPECT_FALSE(album.year || album.updatedAt || album.duration || album.sourceFormat || album.artistID);
    // The null that came in for year does not go out again: an absent value writes no key.
    const Json written = json::encode(album);
    for (const char* key : {"year", "updatedAt", "duration", "sourceFormat", "artistID", "offlineManifestID"}) {
        EXPECT_FALSE(written.contains(key)) << key;
    }

    // With no required key, an empty object is a valid value and must equal the
    // default-constructed one.
    const auto facts = json::decode<AudioFormatFacts>(json::parse("{}"));
    EXPECT_EQ(facts, AudioFormatFacts{});
    EXPECT_EQ(json::dump(json::encode(facts)), "{}");
}

TEST(CatalogueJson, RefusesMissingRequiredKeysAndWrongTypes) {
    // The type to decode differs from row to row, so each row carries a captureless lambda, which
    // converts to a plain function pointer. The comma expression drops the decoded value and
    // returns true, which is reached only if decoding did not throw.
    const struct {
        const char* name;
        const char* text;
        bool (*decodes)(const Json&);
    } cases[] = {
        {"album without genres", R"({"id":"a","serverID":"s","title":"T","artistName":"A","songCount":0})",
         [](const Json& j) { return (void)json::decode<Album>(j), true; }},
        {"album with text song count",
         R"({"id":"a","serverID":"s","title":"T","artistName":"A","genres":[],"songCount":"3"})",
         [](const Json& j) { return (void)json::decode<Album>(j), true; }},
        {"album with fractional year",
         R"({"id":"a","serverID":"s","title":"T","artistName":"A","genres":[],"songCount":1,"year":1999.5})",
         [](const Json& j) { return (void)json::decode<Album>(j), true; }},
        {"track without disc", R"({"id":"t","albumID":"a","serverID":"s","title":"T","trackNumber":1})",
         [](const Json& j) { return (void)json::decode<Track>(j), true; }},
        {"track without track number", R"({"id":"t","albumID":"a","serverID":"s","title":"T","discNumber":1})",
         [](const Json& j) { return (void)json::decode<Track>(j), true; }},
        {"lyrics of unknown kind", R"({"kind":"karaoke","offsetMilliseconds":0,"isSynced":false,"lines":[]})",
         [](const Json& j) { return (void)json::decode<LyricsDocument>(j), true; }},
        {"capabilities without discoveredAt", R"({"protocolBaseline":"openSubsonic"})",
         [](const Json& j) { return (void)json::decode<ServerCapabilities>(j), true; }},
        {"server that is an array", R"([1,2])",
         [](const Json& j) { return (void)json::decode<NadrelServer>(j), true; }},
    };
    // The text in each row is well-formed JSON, so the exception comes from decoding a wrong shape
    // and not from the parser.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(row.decodes(json::parse(row.text)), json::DecodingError);
    }
    // Text cut off in the middle fails in the parser itself, which reports it with the same
    // exception type as a wrong shape.
    EXPECT_THROW(json::parse("{\"id\":"), json::DecodingError);
}

TEST(ServerCapabilitiesTest, LenientDecodingAndRoundTrip) {
    // discoveredAt alone is enough. A missing baseline falls back to subsonic, and missing
    // collections come back empty.
    const auto minimal = json::decode<ServerCapabilities>(json::parse(R"({"discoveredAt": 10})"));
    EXPECT_EQ(minimal.protocolBaseline, ServerProtocolBaseline::subsonic);
    EXPECT_FALSE(minimal.serverVersion);
    EXPECT_TRUE(minimal.extensions.empty() && minimal.extensionVersions.empty() &&
                minimal.serverSpecificCapabilities.empty());
    EXPECT_EQ(minimal.discoveredAt, Date::fromReferenceSeconds(10));

    ServerCapabilities full{"0.53", ServerProtocolBaseline::openSubsonic, {"songLyrics", "x"}, {{"songLyrics", {1, 2}}},
                            {}, Date::fromReferenceSeconds(99)};
    EXPECT_EQ(roundTrip(full), full);
    // An absent serverVersion leaves no key, but empty collections are still written.
    const Json written = json::encode(minimal);
    EXPECT_FALSE(written.contains("serverVersion"));
    EXPECT_TRUE(written.contains("extensions") && written.contains("serverSpecificCapabilities"));
}

TEST(ServerCapabilitiesTest, SupportsAndLogDescription) {
    // Takes names and versions separately, so a test can make the two disagree.
    auto caps = [](std::set<std::string> extensions, std::map<std::string, std::vector<std::int64_t>> versions) {
        ServerCapabilities c;
        c.protocolBaseline = ServerProtocolBaseline::openSubsonic;
        c.extensions = std::move(extensions);
        c.extensionVersions = std::move(versions);
        return c;
    };
    using C = OpenSubsonicCapability;
    // Asking for version 2 needs a 2 in the list: {1} fails, while {1, 2} and {2, 1} pass whatever
    // their order. A name without a version entry does not vouch for version 2, yet an empty list
    // still passes for version 1.
    EXPECT_FALSE(caps({"songLyrics"}, {{"songLyrics", {1}}}).supports(C::songLyrics, 2));
    EXPECT_TRUE(caps({"songLyrics"}, {{"songLyrics", {1, 2}}}).supports(C::songLyrics, 2));
    EXPECT_TRUE(caps({"songLyrics"}, {{"songLyrics", {2, 1}}}).supports(C::songLyrics, 2));
    EXPECT_FALSE(caps({"songLyrics"}, {}).supports(C::songLyrics, 2));
    EXPECT_TRUE(caps({"songLyrics"}, {{"songLyrics", {}}}).supports(C::songLyrics, 1));
    EXPECT_FALSE(caps({"transcoding"}, {}).supports(C::transcodeOffset, 1));
    // A version entry counts for nothing when the extension's name is not in the set.
    EXPECT_FALSE(caps({}, {{"songLyrics", {3}}}).supports(C::songLyrics, 1));

    // Of the four names only foo and bar count as unknown. "transcoding" is recognised, though it
    // does not turn seekableTranscoding on.
    EXPECT_EQ(caps({"songLyrics", "transcoding", "foo", "bar"}, {}).logDescription(),
              "baseline=openSubsonic lyrics=true seekableTranscoding=false sonicSimilarity=false "
              "unknownExtensionCount=2");
    EXPECT_EQ(ServerCapabilities{}.logDescription(),
              "baseline=subsonic lyrics=false seekableTranscoding=false sonicSimilarity=false "
              "unknownExtensionCount=0");
}

TEST(LyricsDocumentTest, RoundTripsAndRawKinds) {
    // The negative offset and the line without a first value are the cases a careless encoder
    // would lose.
    const LyricsDocument doc{LyricsDocument::Kind::translation, "en", "A", "T", -250, true,
                             {{1000, "one"}, {std::nullopt, "two"}}};
    EXPECT_EQ(roundTrip(doc), doc);
    EXPECT_EQ(json::encode(doc)["kind"], "translation");
    EXPECT_FALSE(fromRawValue<LyricsDocument::Kind>("karaoke"));
    // The copy was built from other strings in other memory, so equal hashes show that the
    // contents are hashed.
    EXPECT_EQ(std::hash<LyricsDocument>{}(doc), std::hash<LyricsDocument>{}(roundTrip(doc)));
}

TEST(LibraryValues, TagKeysTabsAndDeliveries) {
    // The id is made of kind and name, so these two tags share "genre:Rock". Equality also looks
    // at the remaining fields, which differ, so an equal id does not mean an equal tag.
    const LibraryTag a{LibraryTag::Kind::genre, "Rock", 3, std::nullopt};
    const LibraryTag b{LibraryTag::Kind::genre, "Rock", 7, "genre"};
    EXPECT_EQ(a.id(), "genre:Rock");
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    EXPECT_EQ((LibraryHomeAlbumShelf{b, {}}.id()), "genre:Rock");

    // The raw value of the home tab is its Chinese text. The enumerator's own name is not
    // accepted.
    EXPECT_FALSE(fromRawValue<LibraryTab>("home"));
    EXPECT_EQ(fromRawValue<LibraryTab>("首页"), LibraryTab::home);
    const auto tabs = allCases<LibraryTab>();
    EXPECT_EQ(tabs.front(), LibraryTab::home);
    EXPECT_EQ(tabs.back(), LibraryTab::favorites);

    ResolvedDelivery one{DeliveryKind::direct, SeekStrategy::byteRange, TransportStrategy::rangeResourceLoader, 1, 0};
    ResolvedDelivery two = one;
    // Two deliveries that differ in generation alone must not compare equal.
    two.generation = 2;
    EXPECT_NE(one, two);
    EXPECT_EQ(json::encode(SeekStrategy::serverTimeOffset), "serverTimeOffset");
    EXPECT_EQ(json::decode<TransportStrategy>(Json("localFileURL")), TransportStrategy::localFileURL);
    EXPECT_THROW(json::decode<DeliveryKind>(Json("stream")), json::DecodingError);

    EXPECT_STREQ(DeliveryResolutionError(DeliveryResolutionError::Case::noSupportedDelivery).what(),
                 "Navidrome could not provide a supported delivery.");
    EXPECT_TRUE(LibraryHome{}.isEmpty());
}

TEST(HashBuilderTest, NegativeZeroHashesLikeZero) {
    // 0.0 == -0.0 holds although their bits differ. Hashing the raw bits would give equal tracks
    // different hashes and break lookups in unordered containers.
    Track a{"t", "a", "s", "T", 1, 1, 0.0, std::nullopt, std::nullopt};
    Track b = a;
    b.duration = -0.0;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Track>{}(a), std::hash<Track>{}(b));
}

}  // namespace
}  // namespace nadrel
