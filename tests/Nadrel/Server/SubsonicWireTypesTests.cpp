#include "Nadrel/Server/SubsonicWireTypes.hpp"
#include "Platform/Log/LogSink.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

AlbumDTO album(const std::string& members) { return AlbumDTO::decode(json::parse("{" + members + "}")); }

TEST(SubsonicWireTypes, AlbumNameFallsBackThroughTitleAlbumAndIdentifier) {
    struct Row {
        const char* name;
        const char* members;
        const char* expected;
    };
    const Row rows[] = {
        {"only id", R"("id":"a1")", "a1"},
        {"title", R"("id":"a1","title":"T")", "T"},
        {"null name, album", R"("id":"a1","name":null,"album":"B")", "B"},
        {"name wins", R"("id":"a1","name":"N","title":"T")", "N"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto value = album(row.members);
        EXPECT_EQ(value.name, row.expected);
    }
    const auto bare = album(R"("id":"a1")");
    EXPECT_FALSE(bare.genres || bare.artist || bare.created);
}

TEST(SubsonicWireTypes, GenresMergeTheirThreeShapes) {
    struct Row {
        const char* name;
        const char* members;
        std::optional<std::vector<std::string>> expected;
    };
    using V = std::vector<std::string>;
    const Row rows[] = {
        {"objects, text, value", R"("genres":[{"name":"Rock"},"Jazz",{"value":"Rock"}])", V{"Rock", "Jazz"}},
        {"text genres and genre", R"("genres":"Pop","genre":"Pop")", V{"Pop"}},
        {"empty list and genre", R"("genres":[],"genre":"Ambient")", V{"Ambient"}},
        {"number genres", R"("genres":7)", std::nullopt},
        {"bad element skips the list", R"("genres":[{"name":"A"},5],"genre":"B")", V{"B"}},
        {"case kept apart", R"("genres":["rock"],"genre":"Rock")", V{"rock", "Rock"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(album(std::string(R"("id":"x",)") + row.members).genres, row.expected);
    }
    EXPECT_EQ(album(R"("id":"x","genre":5)").genres, std::vector<std::string>{"5"}) << "a number is its text";
    EXPECT_THROW(album(R"("id":"x","genre":true)"), json::DecodingError);
}

TEST(SubsonicWireTypes, DatesReadAsNumbersOrInternetTextsWithOrWithoutZone) {
    const double instant = 1700000000;  // 2023-11-14T22:13:20Z
    struct Row {
        const char* name;
        const char* value;
        double unix;
    };
    const Row rows[] = {
        {"number", "1700000000", instant},
        {"fractional number", "1700000000.5", instant + 0.5},
        {"Z", R"("2023-11-14T22:13:20Z")", instant},
        {"fraction", R"("2023-11-14T22:13:20.000Z")", instant},
        {"offset", R"("2023-11-14T23:13:20+01:00")", instant},
        {"no zone reads as UTC", R"("2023-11-14T22:13:20")", instant},
        {"no zone with fraction", R"("2023-11-14T22:13:20.250")", instant + 0.25},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto value = album(std::string(R"("id":"x","created":)") + row.value);
        ASSERT_TRUE(value.created);
        EXPECT_DOUBLE_EQ(value.created->date.unixSeconds(), row.unix);
    }
    for (const char* bad : {R"("14.11.2023")", R"("2023-11-14")", R"("2023-02-30T00:00:00Z")", R"(true)"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(album(std::string(R"("id":"x","created":)") + bad), json::DecodingError);
    }
    try {
        SubsonicDate::decode(json::parse(R"("yesterday")"));
        FAIL();
    } catch (const json::DecodingError& error) {
        EXPECT_NE(error.description().find("Unsupported Subsonic date: yesterday"), std::string::npos);
    }
}

// A server may write a name as a number (an album called 1989): a text
// field given as a number reads as that number's text, every key alike.
TEST(SubsonicWireTypes, ATextFieldGivenAsANumberReadsAsItsText) {
    struct Row {
        const char* name;
        const char* number;
        const char* text;
    };
    const Row rows[] = {
        {"integer", "1989", "1989"},
        {"negative", "-7", "-7"},
        {"zero", "0", "0"},
        {"past 63 bits", "18446744073709551615", "18446744073709551615"},
        {"whole real", "1989.0", "1989"},
        {"fraction", "0.5", "0.5"},
        {"shortest round trip", "0.1", "0.1"},
        {"large real", "1e21", "1e+21"},
        {"past 64 bits", "123456789012345678901234567890", "1.2345678901234568e+29"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string n = row.number;
        const auto value = album(R"("id":)" + n + R"(,"name":)" + n + R"(,"artist":)" + n + R"(,"artistId":)" + n +
                                 R"(,"coverArt":)" + n + R"(,"genre":)" + n);
        EXPECT_EQ(value.id, row.text);
        EXPECT_EQ(value.name, row.text);
        EXPECT_EQ(value.artist, row.text);
        EXPECT_EQ(value.artistId, row.text);
        EXPECT_EQ(value.coverArt, row.text);
        EXPECT_EQ(value.genres, std::vector<std::string>{row.text});
        const auto song = SongDTO::decode(json::parse(R"({"id":"s","title":)" + n + R"(,"suffix":)" + n + "}"));
        EXPECT_EQ(song.title, row.text);
        EXPECT_EQ(song.suffix, row.text);
        const auto artist = ArtistDTO::decode(
            json::parse(R"({"id":"ar","name":)" + n + R"(,"sortName":)" + n + R"(,"coverArt":)" + n + "}"));
        EXPECT_EQ(artist.name, row.text);
        EXPECT_EQ(artist.sortName, row.text);
        EXPECT_EQ(artist.coverArt, row.text);
    }
    EXPECT_EQ(album(R"("id":"x","title":2,"name":null)").name, "2") << "the fallback keys too";
    EXPECT_EQ(SongDTO::decode(json::parse(R"({"id":"s","name":7})")).title, "7");
}

// Any other field an entity cannot be read by leaves that entity alone out of
// its list, with one line; the list, the reply and every other entity stay.
TEST(SubsonicWireTypes, AnUnreadableEntityIsLeftOutOfItsListAlone) {
    log::ScopedCapture capture;
    struct Row {
        const char* name;
        const char* entry;
        const char* line;  // after "state=skipped-entity album="
    };
    const Row rows[] = {
        {"name a boolean", R"({"id":"al-b","name":true})", "al-b field=name found=boolean"},
        {"artist an object", R"({"id":"al-o","artist":{"name":"A"}})", "al-o field=artist found=object"},
        {"cover a list", R"({"id":"al-l","coverArt":["c"]})", "al-l field=coverArt found=array"},
        {"genre a boolean", R"({"id":"al-g","genre":false})", "al-g field=genre found=boolean"},
        {"name past a double", R"({"id":"al-inf","name":1e999})", "al-inf field=name found=number"},
        {"created not a date", R"({"id":"al-d","created":"14.11.2023"})", "al-d field=created found=string"},
        {"created a boolean", R"({"id":"al-t","created":true})", "al-t field=created found=boolean"},
        {"no id", R"({"name":"No Id"})", "- field=id found=none"},
        {"null id", R"({"id":null,"name":"Null Id"})", "- field=id found=none"},
        {"empty id", R"({"id":"","name":"Empty Id"})", "- field=id found=empty"},
        {"boolean id", R"({"id":true})", "- field=id found=boolean"},
        {"id past a double", R"({"id":1e999})", "- field=id found=number"},
        {"not an object", R"("al-text")", "- field=entry found=string"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.sink().clear();
        const auto page = SubsonicEnvelope<AlbumListResponse>::decode(
            std::string(R"({"subsonic-response":{"status":"ok","albumList2":{"album":[{"id":"al-1","name":"First"},)") +
            row.entry + R"(,{"id":"al-2","name":1989}]}}})");
        const auto& albums = *page.body.albumList2->album;
        ASSERT_EQ(albums.size(), 2u);
        EXPECT_EQ(albums[0].name, "First");
        EXPECT_EQ(albums[1].name, "1989");
        EXPECT_EQ(page.body.albumList2->listed, 3u) << "the server's offsets count every entry";
        EXPECT_EQ(capture.sink().linesContaining("state=skipped-entity"),
                  std::vector<std::string>{std::string("[navidrome] state=skipped-entity album=") + row.line});
        // Read as a lone value, the same album fails as before.
        if (std::string_view(row.entry).starts_with('{')) {
            EXPECT_THROW(AlbumDTO::decode(json::parse(row.entry)), json::DecodingError);
        }
    }

    // A song that cannot be read leaves its album's other songs; one whose
    // title and suffix are numbers is read.
    capture.sink().clear();
    const auto detail = SubsonicEnvelope<AlbumDetailResponse>::decode(
        R"({"subsonic-response":{"status":"ok","album":{"id":"al-2","song":[)"
        R"({"id":"al-2/01","title":1989,"suffix":3},{"id":"al-2/02","title":[1]},{"title":"no id"},)"
        R"({"id":"al-2/04","title":"Four"}]}}})");
    const auto& songs = *detail.body.album->song;
    ASSERT_EQ(songs.size(), 2u);
    EXPECT_EQ(songs[0].title, "1989");
    EXPECT_EQ(songs[0].suffix, "3");
    EXPECT_EQ(songs[1].id, "al-2/04");
    EXPECT_EQ(capture.sink().linesContaining("state=skipped-entity"),
              (std::vector<std::string>{"[navidrome] state=skipped-entity song=al-2/02 field=title found=array",
                                        "[navidrome] state=skipped-entity song=- field=id found=none"}));

    // An artist too; and a list that is not a list still fails the reply.
    const auto index = SubsonicEnvelope<ArtistsResponse>::decode(
        R"({"subsonic-response":{"status":"ok","artists":{"index":[{"artist":[{"id":"ar-1","name":{}},{"id":7,"name":"Seven"}]}]}}})");
    const auto& artists = *(*index.body.artists->index)[0].artist;
    ASSERT_EQ(artists.size(), 1u);
    EXPECT_EQ(artists[0].id, "7");
    EXPECT_EQ(capture.sink().linesContaining("state=skipped-entity artist=ar-1 field=name found=object").size(), 1u);
    EXPECT_THROW(SubsonicEnvelope<AlbumListResponse>::decode(
                     R"({"subsonic-response":{"status":"ok","albumList2":{"album":{"id":"al-1"}}}})"),
                 json::DecodingError);
}

// One entity's number that cannot be read as its type, or that its field
// cannot mean, is unknown for that entity alone; the reply, the entity's
// other fields and its neighbours read as sent.
TEST(SubsonicWireTypes, AnIllTypedNumberIsUnknownForItsEntityAlone) {
    log::ScopedCapture capture;
    const std::string past64Bits = "123456789012345678901234567890";
    const struct {
        const char* name;
        std::string value;
        bool readsAsReal;  // a number a real field takes as it is
    } values[] = {
        {"the text NaN", R"("NaN")", false},
        {"a number written as text", R"("240")", false},
        {"past a double's range", "1e999", false},
        {"past it below", "-1e999", false},
        {"an integer of 400 digits", std::string(400, '9'), false},
        {"a boolean", "true", false},
        {"an object", "{}", false},
        {"a list", "[]", false},
        {"an integer past 64 bits", past64Bits, true},
        {"a fraction", "2.5", true},
        {"negative", "-1", false},
    };
    const char* songFields[] = {"discNumber", "track", "duration", "samplingRate", "bitDepth", "channelCount", "size"};
    const auto fieldOf = [](const SongDTO& song, std::string_view field) -> std::optional<double> {
        if (field == "duration") return song.duration;
        const std::optional<std::int64_t> value = field == "discNumber"     ? song.discNumber
                                                  : field == "track"        ? song.track
                                                  : field == "samplingRate" ? song.samplingRate
                                                  : field == "bitDepth"     ? song.bitDepth
                                                  : field == "channelCount" ? song.channelCount
                                                                            : song.size;
        return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
    };
    const std::string intact = R"("discNumber":2,"track":7,"duration":241.5,"suffix":"flac","samplingRate":96000,)"
                               R"("bitDepth":24,"channelCount":2,"size":48000000)";
    const SongDTO expected = SongDTO::decode(json::parse("{\"id\":\"al-2/quiet rooms/02\"," + intact + "}"));
    for (const auto& row : values) {
        for (const char* field : songFields) {
            SCOPED_TRACE(std::string(row.name) + " as " + field);
            capture.sink().clear();
            std::string broken = R"({"id":"al-2/quiet rooms/02",)" + intact + "}";
            const auto at = broken.find(std::string("\"") + field + "\":");
            const auto valueStart = broken.find(':', at) + 1;
            broken.replace(valueStart, broken.find_first_of(",}", valueStart) - valueStart, row.value);
            const auto reply = SubsonicEnvelope<AlbumDetailResponse>::decode(
                R"({"subsonic-response":{"status":"ok","album":{"id":"al-2","song":[{"id":"al-2/01","duration":60},)" +
                broken + R"(,{"id":"al-2/03","size":1}]}}})");
            const auto& songs = *reply.body.album->song;
            ASSERT_EQ(songs.size(), 3u);
            EXPECT_EQ(songs[0].duration, 60.0);
            EXPECT_EQ(songs[2].size, 1);
            const bool read = row.readsAsReal && std::string_view(field) == "duration";
            EXPECT_EQ(fieldOf(songs[1], field).has_value(), read);
            for (const char* other : songFields) {
                if (std::string_view(other) == field) continue;
                EXPECT_EQ(fieldOf(songs[1], other), fieldOf(expected, other)) << other;
            }
            EXPECT_EQ(songs[1].suffix, "flac");
            const auto lines = capture.sink().linesContaining("state=unreadable-field");
            if (read) {
                EXPECT_TRUE(lines.empty());
            } else {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_NE(lines[0].find("[navidrome] state=unreadable-field song=al-2/quiet rooms/02 field=" +
                                        std::string(field) + " found="),
                          std::string::npos)
                    << lines[0];
            }
        }
    }

    // Albums in a page of the catalogue and artists in the index, the same way.
    capture.sink().clear();
    const auto page = SubsonicEnvelope<AlbumListResponse>::decode(
        R"({"subsonic-response":{"status":"ok","albumList2":{"album":[)"
        R"({"id":"al-1","year":"NaN","songCount":-3,"duration":1e999,"name":"Kept"},{"id":"al-2","year":-40,"songCount":9}]}}})");
    const auto& albums = *page.body.albumList2->album;
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_FALSE(albums[0].year || albums[0].songCount || albums[0].duration);
    EXPECT_EQ(albums[0].name, "Kept");
    EXPECT_EQ(albums[1].year, -40) << "a year may be any integer";
    EXPECT_EQ(albums[1].songCount, 9);
    EXPECT_EQ(capture.sink().linesContaining("state=unreadable-field album=al-1 field=").size(), 3u);
    const auto index = SubsonicEnvelope<ArtistsResponse>::decode(
        R"({"subsonic-response":{"status":"ok","artists":{"index":[{"artist":[{"id":"ar-1","albumCount":{}},{"id":"ar-2","albumCount":4}]}]}}})");
    const auto& artists = *(*index.body.artists->index)[0].artist;
    EXPECT_FALSE(artists[0].albumCount);
    EXPECT_EQ(artists[1].albumCount, 4);
    EXPECT_EQ(capture.sink().linesContaining("state=unreadable-field artist=ar-1 field=albumCount found=object").size(), 1u);

    // An entity without a usable identifier is left out; a reply still has
    // to be JSON.
    EXPECT_TRUE(SubsonicEnvelope<AlbumDetailResponse>::decode(
                    R"({"subsonic-response":{"status":"ok","album":{"song":[{"id":1e999}]}}})")
                    .body.album->song->empty());
    EXPECT_TRUE(SubsonicEnvelope<AlbumDetailResponse>::decode(
                    R"({"subsonic-response":{"status":"ok","album":{"song":[{"title":"no id"}]}}})")
                    .body.album->song->empty());
    EXPECT_THROW(SubsonicEnvelope<AlbumDetailResponse>::decode(R"({"subsonic-response":{"status":"ok","album":{"song":[{"id":"s","duration":NaN}]}}})"),
                 json::DecodingError);
    // A date past a double's range is no instant: it fails as a bad date text does.
    EXPECT_THROW(album(R"("id":"x","created":1e999)"), json::DecodingError);
}

TEST(SubsonicWireTypes, ExtensionsInBothShapes) {
    const auto reply = ExtensionsResponse::decode(json::parse(
        R"({"version":"1.16.1","openSubsonicExtensions":["songLyrics",{"name":"transcodeOffset","versions":[1]}]})"));
    ASSERT_TRUE(reply.openSubsonicExtensions);
    ASSERT_EQ(reply.openSubsonicExtensions->size(), 2u);
    EXPECT_EQ((*reply.openSubsonicExtensions)[0], (OpenSubsonicExtension{"songLyrics", std::nullopt}));
    EXPECT_EQ((*reply.openSubsonicExtensions)[1], (OpenSubsonicExtension{"transcodeOffset", std::vector<std::int64_t>{1}}));
    EXPECT_THROW(ExtensionsResponse::decode(json::parse(R"({"openSubsonicExtensions":[{"versions":[1]}]})")),
                 json::DecodingError);
    EXPECT_THROW(ExtensionsResponse::decode(json::parse(R"({"openSubsonicExtensions":[3]})")), json::DecodingError);
}

TEST(SubsonicWireTypes, SongAndArtistNames) {
    EXPECT_EQ(SongDTO::decode(json::parse(R"({"id":"s","name":"N"})")).title, "N");
    EXPECT_EQ(SongDTO::decode(json::parse(R"({"id":"s"})")).title, "s");
    EXPECT_EQ(ArtistDTO::decode(json::parse(R"({"id":"ar","name":null})")).name, "ar");
}

TEST(SubsonicWireTypes, EnvelopeRules) {
    const auto refused = SubsonicEnvelope<AlbumListResponse>::decode(
        R"({"subsonic-response":{"status":"failed","error":{"code":40,"message":"Wrong"}}})");
    EXPECT_EQ(refused.status, "failed");
    EXPECT_FALSE(refused.body.albumList2);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, 40);
    EXPECT_THROW(SubsonicEnvelope<AlbumListResponse>::decode(R"({"subsonic-response":{"albumList2":{}}})"),
                 json::DecodingError);
    EXPECT_THROW(SubsonicEnvelope<EmptyResponse>::decode(R"({"status":"ok"})"), json::DecodingError);
    EXPECT_THROW(SubsonicEnvelope<EmptyResponse>::decode(R"({"subsonic-response":{"status":"ok")"),
                 json::DecodingError);
    EXPECT_THROW(SubsonicEnvelope<EmptyResponse>::decode(""), json::DecodingError);
    EXPECT_NO_THROW(SubsonicEnvelope<EmptyResponse>::decode(R"({"subsonic-response":{"status":"ok","x":[1]}})"));
}

TEST(SubsonicWireTypes, ClientCapabilitiesPayloadWritesAllKeys) {
    const ClientCapabilitiesPayload payload{"Nadrel", "Linux", 512000, {"flac", "opus"}};
    EXPECT_EQ(payload.encode(),
              json::parse(R"({"name":"Nadrel","platform":"Linux","maxAudioBitrate":512000,"supportedAudioCodecs":["flac","opus"]})"));
}

}  // namespace
}  // namespace nadrel
