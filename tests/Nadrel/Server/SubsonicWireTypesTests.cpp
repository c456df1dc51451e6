#include "Nadrel/Server/SubsonicWireTypes.hpp"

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
    EXPECT_THROW(album(R"("id":"x","genre":5)"), json::DecodingError);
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

TEST(SubsonicWireTypes, StrictTypesElsewhere) {
    EXPECT_THROW(album(R"("id":"x","year":"1999")"), json::DecodingError) << "number as text";
    EXPECT_THROW(album(R"("id":5)"), json::DecodingError);
    EXPECT_THROW(album(R"("name":"no id")"), json::DecodingError);
    EXPECT_THROW(SongDTO::decode(json::parse(R"({"id":"s","track":1.5})")), json::DecodingError);
    const auto list = json::parse(R"({"albumList2":{"album":[{"id":"a"},{"id":"b","songCount":"3"}]}})");
    EXPECT_THROW(AlbumListResponse::decode(list), json::DecodingError) << "one bad album fails the page";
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
