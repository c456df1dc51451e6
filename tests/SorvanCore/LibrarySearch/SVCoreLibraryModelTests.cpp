/*
 * Checks the library value types: equality and hashing, JSON in both directions, availability by
 * file extension and the empty test of a result set. Most tests start from one valid value and
 * change a single thing per table row, so a failing row points at the field or rule concerned. The
 * JSON tests set the contract for stored data: absent optionals are left out, unknown keys are
 * tolerated, and missing or wrongly typed required values throw.
 */
#include "LibrarySearchFixtures.hpp"
#include "SorvanCore/LibrarySearch/SVCoreLibraryArtist.hpp"
#include "SorvanCore/LibrarySearch/SVCoreLibrarySearchResultSet.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace sorvan {
namespace {

namespace json = nadrel::json;
using testing::makeAlbum;
using testing::makeArtist;
using testing::makeTrack;

SVCoreAudioTechnicalInfo cdInfo() {
    // The bit rate is present and the last optional, dsdRate, is absent, so the tests can clear
    // the one and set the other and see both kinds of change.
    return SVCoreAudioTechnicalInfo{"flac", "flac", 44100, 2, 16, 259.5, 900000, true, false, std::nullopt};
}

SVCoreLibraryTrack fullTrack() {
    auto track = makeTrack("t1", "Come Together", "Abbey Road", "The Beatles");
    // The quarter second is exactly representable as a double, so the date can be compared after
    // conversion without rounding trouble.
    track.addedDate = nadrel::Date::fromReferenceSeconds(700000000.25);
    track.technicalInfo = cdInfo();
    return track;
}

TEST(SVCoreLibraryModel, EveryFieldTakesPartInEqualityAndHashing) {
    using Change = std::function<void(SVCoreLibraryTrack&)>;
    struct Row {
        const char* name;
        Change change;
    };
    // The rows that reach through technicalInfo dereference the optional, so the base track must
    // have it set. Clearing an optional and changing its value are separate rows, because a hash
    // could notice one and miss the other.
    const std::vector<Row> rows = {
        {"id", [](auto& t) { t.id = "t2"; }},
        {"url", [](auto& t) { t.url = "file:///music/other.flac"; }},
        {"title", [](auto& t) { t.title = "Something"; }},
        {"artist", [](auto& t) { t.artist = "Beatles"; }},
        {"album", [](auto& t) { t.album = "Let It Be"; }},
        {"albumArtist", [](auto& t) { t.albumArtist = "Various"; }},
        {"genre", [](auto& t) { t.genre = "Pop"; }},
        {"year", [](auto& t) { t.year = 1970; }},
        {"trackNumber", [](auto& t) { t.trackNumber = 2; }},
        {"discNumber", [](auto& t) { t.discNumber = 2; }},
        {"duration", [](auto& t) { t.duration = 260; }},
        {"addedDate absent", [](auto& t) { t.addedDate.reset(); }},
        {"addedDate", [](auto& t) { t.addedDate = nadrel::Date::fromReferenceSeconds(1); }},
        {"technicalInfo absent", [](auto& t) { t.technicalInfo.reset(); }},
        {"technicalInfo bitRate", [](auto& t) { t.technicalInfo->bitRate.reset(); }},
        {"technicalInfo dsdRate", [](auto& t) { t.technicalInfo->dsdRate = "DSD64"; }},
        {"technicalInfo isDSD", [](auto& t) { t.technicalInfo->isDSD = true; }},
    };
    const SVCoreLibraryTrack base = fullTrack();
    const std::hash<SVCoreLibraryTrack> hash;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SVCoreLibraryTrack changed = base;
        row.change(changed);
        EXPECT_NE(changed, base);
        // Hash functions may collide in general; this expects that these particular values do not.
        EXPECT_NE(hash(changed), hash(base));
    }
    // A separately built track must match too, which shows that equality and hash follow the
    // contents and not the object's identity.
    EXPECT_EQ(fullTrack(), base);
    EXPECT_EQ(hash(fullTrack()), hash(base));

    auto album = makeAlbum("al1", "Abbey Road", "The Beatles");
    album.tracks = {base};
    auto otherAlbum = album;
    // A change deep inside a nested track has to reach the album's equality and hash. The artist
    // check below does the same for a field of its own.
    otherAlbum.tracks[0].duration = 1;
    EXPECT_NE(album, otherAlbum);
    EXPECT_NE(std::hash<SVCoreLibraryAlbum>{}(album), std::hash<SVCoreLibraryAlbum>{}(otherAlbum));
    auto artist = makeArtist("ar1", "The Beatles");
    artist.albums = {album};
    auto otherArtist = artist;
    otherArtist.normalizedName = "the beatles";
    EXPECT_NE(artist, otherArtist);
    EXPECT_NE(std::hash<SVCoreLibraryArtist>{}(artist), std::hash<SVCoreLibraryArtist>{}(otherArtist));
}

TEST(SVCoreLibraryModel, JsonRoundTripsWriteOnlyPresentOptionals) {
    auto bare = makeTrack("t1", "Come Together", "Abbey Road", "The Beatles");
    const json::Json bareJson = bare;
    EXPECT_FALSE(bareJson.contains("addedDate"));
    EXPECT_FALSE(bareJson.contains("technicalInfo"));
    // Eleven keys are the track's fields without addedDate and technicalInfo; a new required field
    // changes this number.
    EXPECT_EQ(bareJson.size(), 11U);
    // Going through dump and parse tests the text form as well, not just the conversion to a JSON
    // value in memory.
    EXPECT_EQ(json::decode<SVCoreLibraryTrack>(json::parse(json::dump(bareJson))), bare);

    const auto full = fullTrack();
    const json::Json fullJson = full;
    EXPECT_EQ(fullJson.at("url"), "file:///music/t1.flac");
    EXPECT_DOUBLE_EQ(fullJson.at("addedDate").get<double>(), 700000000.25);
    EXPECT_EQ(fullJson.at("technicalInfo").at("bitRate"), 900000);
    EXPECT_FALSE(fullJson.at("technicalInfo").contains("dsdRate"));

    auto album = makeAlbum("al1", "Abbey Road", "The Beatles");
    // One track with its optionals and one without pass through the same nested round trip, so
    // both forms are read back from a single list.
    album.tracks = {full, bare};
    auto artist = makeArtist("ar1", "The Beatles");
    artist.normalizedName = "the beatles";
    artist.albums = {album};
    const json::Json artistJson = artist;
    EXPECT_EQ(json::decode<SVCoreLibraryArtist>(json::parse(json::dump(artistJson))), artist);

    // An unknown key is skipped, and an explicit null for an optional reads the same as a missing
    // key.
    json::Json extra = bareJson;
    extra["rating"] = 5;
    extra["technicalInfo"] = nullptr;
    EXPECT_EQ(json::decode<SVCoreLibraryTrack>(extra), bare);
}

TEST(SVCoreLibraryModel, DecodingRefusesMissingKeysWrongTypesAndUnknownEnumerationTexts) {
    auto album = makeAlbum("al1", "Abbey Road", "The Beatles");
    album.tracks = {fullTrack()};
    const json::Json good = album;
    using Edit = std::function<void(json::Json&)>;
    struct Row {
        const char* name;
        Edit edit;
    };
    // Each edit breaks one thing, at album, track or technicalInfo level; a fault deep down must
    // still surface as a DecodingError from the album. Values are not coerced: 1969.5 is not cut
    // to 1969, the text "1969" is not parsed, and 1 does not pass for true.
    const std::vector<Row> rows = {
        {"album without tracks", [](json::Json& j) { j.erase("tracks"); }},
        {"tracks not a list", [](json::Json& j) { j["tracks"] = "none"; }},
        {"year as text", [](json::Json& j) { j["year"] = "1969"; }},
        {"year with a fraction", [](json::Json& j) { j["year"] = 1969.5; }},
        {"track without an id", [](json::Json& j) { j["tracks"][0].erase("id"); }},
        {"track duration as text", [](json::Json& j) { j["tracks"][0]["duration"] = "4:19"; }},
        {"url not absolute", [](json::Json& j) { j["tracks"][0]["url"] = "music/a.flac"; }},
        {"url with a space", [](json::Json& j) { j["tracks"][0]["url"] = "file:///music/a b.flac"; }},
        {"addedDate as text", [](json::Json& j) { j["tracks"][0]["addedDate"] = "2024-01-01"; }},
        {"technicalInfo without isDSD", [](json::Json& j) { j["tracks"][0]["technicalInfo"].erase("isDSD"); }},
        {"technicalInfo isLossless as number",
         [](json::Json& j) { j["tracks"][0]["technicalInfo"]["isLossless"] = 1; }},
        {"not an object", [](json::Json& j) { j = json::Json::array(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy per row keeps one edit from hiding the effect of the next.
        json::Json bad = good;
        row.edit(bad);
        EXPECT_THROW(json::decode<SVCoreLibraryAlbum>(bad), json::DecodingError);
    }
    // The albums key is missing, and that is refused rather than read as an empty list.
    EXPECT_THROW(json::decode<SVCoreLibraryArtist>(json::parse(R"({"id":"a","name":"n","normalizedName":"n"})")),
                 json::DecodingError);

    // Enumeration texts are case-sensitive on both routes. Decoding throws on an unknown text,
    // while the raw value functions return no value and leave the decision to the caller.
    EXPECT_EQ(json::decode<SVCoreBookmarkStatus>(json::Json("stale")), SVCoreBookmarkStatus::stale);
    EXPECT_EQ(json::encode(SVCoreTrackAvailability::unavailable), "unavailable");
    EXPECT_THROW(json::decode<SVCoreBookmarkStatus>(json::Json("Valid")), json::DecodingError);
    EXPECT_THROW(json::decode<SVCoreTrackAvailability>(json::Json(1)), json::DecodingError);
    EXPECT_EQ(bookmarkStatusFromRawValue("missing"), SVCoreBookmarkStatus::missing);
    EXPECT_EQ(bookmarkStatusFromRawValue("Missing"), std::nullopt);
    EXPECT_EQ(trackAvailabilityFromRawValue("available"), SVCoreTrackAvailability::available);
    EXPECT_EQ(trackAvailabilityFromRawValue("AVAILABLE"), std::nullopt);
}

TEST(SVCoreLibraryModel, AvailabilityLowerCasesTheExtensionNotTheSet) {
    struct Row {
        const char* name;
        std::string url;
        std::set<std::string> supported;
        SVCoreTrackAvailability expected;
    };
    const std::set<std::string> lossless = {"flac", "wav"};
    const auto yes = SVCoreTrackAvailability::available;
    const auto no = SVCoreTrackAvailability::unavailable;
    // The extension comes from the last path component, is lower-cased and then looked up in the
    // set as given, so a set holding "FLAC" does not match a.flac. For a.Wav?x=1.mp3#t.ogg the
    // path ends at a.Wav, giving "wav". A name without an extension, or one with just a leading
    // dot such as .flac, yields the empty text, which matches when the set contains it.
    const std::vector<Row> rows = {
        {"lower case", "file:///music/a.flac", lossless, yes},
        {"upper-case extension", "file:///music/A.FLAC", lossless, yes},
        {"set not lower-cased", "file:///music/a.flac", {"FLAC"}, no},
        {"other extension", "file:///music/a.mp3", lossless, no},
        {"query and fragment ignored", "https://h/stream/a.Wav?x=1.mp3#t.ogg", lossless, yes},
        {"escaped name", "file:///music/My%20Song.Flac", lossless, yes},
        {"no extension", "file:///music/a", lossless, no},
        {"no extension, empty text supported", "file:///music/a", {""}, yes},
        {"hidden file has no extension", "file:///music/.flac", {""}, yes},
        {"dot in a folder only", "file:///music.flac/a", {""}, yes},
        {"not an address", "a.flac", lossless, yes},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto track = makeTrack("t", "T", "A", "B");
        // Set directly, which bypasses the address check made when decoding; that is how the plain
        // name a.flac can be tried here.
        track.url = row.url;
        EXPECT_EQ(track.availability(row.supported), row.expected);
    }
}

TEST(SVCoreLibraryModel, ResultSetIsEmptyWhateverItsQuery) {
    // A query alone does not make the set non-empty; one album is enough to do so.
    SVCoreLibrarySearchResultSet results("beatles");
    EXPECT_EQ(results.query, "beatles");
    EXPECT_TRUE(results.isEmpty());
    results.albums.push_back(makeAlbum("al", "A", "B"));
    EXPECT_FALSE(results.isEmpty());
}

}  // namespace
}  // namespace sorvan
