/*
 * Runs the client's endpoint calls against a loopback server with scripted replies and checks the
 * mapped values, the errors and the log lines. A test sets a reply by endpoint name with
 * `server.on`, where a later call for the same name replaces the earlier one, then calls the
 * client. What the server recorded shows which requests really went out, and the log capture shows
 * what was reported. Calls that must hang run on a second thread, so that the test thread can
 * cancel them or move the fake clock once the request has arrived.
 */
#include "FakeSubsonicServer.hpp"

#include "Nadrel/Errors/NadrelUserFacingError.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Nadrel/Server/OpenSubsonicLyricsProvider.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/Log/LogSink.hpp"
#include "tests/Support/TestWaiting.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace nadrel {
namespace {

using testing::FakeSubsonicServer;
using Reply = FakeSubsonicServer::Reply;
using Ok = FakeSubsonicServer;

// Member order matters: the server and the HTTP session both take the address of `clock`, and the
// client needs `server.origin()`, so the clock is built first and destroyed last. Because the
// session reads this clock, a test can trigger a timeout by advancing it instead of sleeping.
struct EndpointTest : ::testing::Test {
    FakeClock clock;
    FakeSubsonicServer server{"u1", "p1", std::nullopt, &clock};
    log::ScopedCapture capture;
    NavidromeClient client{server.origin(), {"u1", "p1"}, {}, "lan", [this] {
                               http::HttpSessionConfiguration configuration;
                               configuration.clock = &clock;
                               return std::make_shared<http::HttpSession>(configuration);
                           }()};
};

TEST_F(EndpointTest, CapabilitiesFromExtensionsOrTheDegradedBaseline) {
    server.on("ping.view", Reply{200, Ok::ok()});
    // The extension list may mix bare names and objects. Both kinds land in `extensions`, but only
    // the object brings versions, so `songLyrics` has no entry in `extensionVersions`.
    server.on("getOpenSubsonicExtensions.view",
              Reply{200, Ok::ok(R"("openSubsonicExtensions":["songLyrics",{"name":"transcodeOffset","versions":[1,2]}])")});
    auto capabilities = client.probeCapabilities();
    EXPECT_EQ(capabilities.protocolBaseline, ServerProtocolBaseline::openSubsonic);
    EXPECT_EQ(capabilities.serverVersion, "1.16.1");
    EXPECT_EQ(capabilities.extensions, (std::set<std::string>{"songLyrics", "transcodeOffset"}));
    EXPECT_EQ(capabilities.extensionVersions,
              (std::map<std::string, std::vector<std::int64_t>>{{"transcodeOffset", {1, 2}}}));

    // A successful reply without the list still counts as OpenSubsonic, just with no extensions.
    // Only a failing extensions request, as in the 404 below, lowers the baseline, and it also
    // leaves the server version unset and logs one line.
    server.on("getOpenSubsonicExtensions.view", Reply{200, Ok::ok()});
    capabilities = client.probeCapabilities();
    EXPECT_EQ(capabilities.protocolBaseline, ServerProtocolBaseline::openSubsonic);
    EXPECT_TRUE(capabilities.extensions.empty());

    server.on("getOpenSubsonicExtensions.view", Reply{404, ""});
    capabilities = client.probeCapabilities();
    EXPECT_EQ(capabilities.protocolBaseline, ServerProtocolBaseline::subsonic);
    EXPECT_FALSE(capabilities.serverVersion);
    EXPECT_EQ(capture.sink()
                  .linesContaining("endpoint=getOpenSubsonicExtensions.view capabilityDiscovery=degraded")
                  .size(),
              1u);

    // The fallback covers the extensions request alone. A failed ping means there is no usable
    // server, so the error reaches the caller.
    server.on("ping.view", Reply{500, ""});
    EXPECT_THROW(client.probeCapabilities(), NavidromeError);
}

// A cancelled probe must not be mistaken for a server without extensions; otherwise the caller
// would get a degraded result for a request it gave up itself.
TEST_F(EndpointTest, CancelledExtensionsProbeIsPassedOnNotDegraded) {
    server.on("ping.view", Reply{200, Ok::ok()});
    server.on("getOpenSubsonicExtensions.view", Reply{200, "", Reply::Mode::stall});
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] {
        try {
            client.probeCapabilities(stop.get_token());
        } catch (const CancellationError&) {
            return true;
        } catch (...) {
        }
        return false;
    });
    // Waiting for two requests makes sure the ping is past and the extensions request is the one
    // stalled when the stop comes. This is an EXPECT so that the stop below still runs: returning
    // early would leave the future's destructor waiting for a call nobody cancels.
    EXPECT_TRUE(testing::waitUntil([&] { return server.requests().size() >= 2; })) << "the requests never arrived";
    stop.request_stop();
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(capture.sink().linesContaining("capabilityDiscovery=degraded").empty());
}

TEST_F(EndpointTest, CatalogueMappings) {
    // Artists are flattened out of their index groups, and a group with no `artist` array adds
    // nothing. The second artist has no name, so its ID stands in, and its missing album count
    // becomes 0.
    server.on("getArtists.view",
              Reply{200, Ok::ok(R"("artists":{"index":[{"artist":[{"id":"ar1","name":"A","albumCount":3}]},{},)"
                                R"({"artist":[{"id":"ar2","sortName":"S","coverArt":"c2"}]}]})")});
    const auto artists = client.artists().value;
    ASSERT_EQ(artists.size(), 2u);
    EXPECT_EQ(artists[0], (Artist{"ar1", client.defaultServerID(), "A", std::nullopt, std::nullopt, 3}));
    EXPECT_EQ(artists[1], (Artist{"ar2", client.defaultServerID(), "ar2", "S", "c2", 0}));

    server.on("getAlbumList2.view", [](const http::LoopbackRequest& request) {
        const auto query = request.query();
        EXPECT_EQ(query.at("type"), "alphabeticalByName");
        EXPECT_EQ(query.at("offset"), "500");
        EXPECT_EQ(query.at("size"), "250");
        return Reply{200, Ok::ok(R"("albumList2":{"album":[{"id":"al1","title":"T","genre":"Jazz","created":"2026-12-16T07:26:51"}]})")};
    });
    // The explicit server ID ends up on the albums in place of the client's default one, which the
    // artists above carry.
    const auto albums = client.albumPage(500, 250, std::string("srv")).value;
    ASSERT_EQ(albums.size(), 1u);
    EXPECT_EQ(albums[0].title, "T");
    EXPECT_EQ(albums[0].serverID, "srv");
    EXPECT_EQ(albums[0].artistName, "Unknown Artist");
    EXPECT_EQ(albums[0].genres, std::vector<std::string>{"Jazz"});
    EXPECT_EQ(albums[0].songCount, 0);
    ASSERT_TRUE(albums[0].updatedAt);
    // The timestamp has no zone and is read as UTC: 20803 days after the epoch is 1797379200, and
    // 07:26:51 adds 26811 seconds.
    EXPECT_DOUBLE_EQ(albums[0].updatedAt->unixSeconds(), 1797406011);

    // The size needs more than 32 bits. The second song has only an ID, which shows the defaults:
    // disc 1, track 0, the ID as title, and a source format that is present although the reply
    // gives no format field.
    server.on("getAlbum.view", Reply{200, Ok::ok(R"("album":{"id":"al1","song":[{"id":"s1","title":"One","suffix":"flac",)"
                                                 R"("samplingRate":96000,"bitDepth":24,"size":123456789012},{"id":"s2"}]})")});
    const auto tracks = client.albumTracks("al1", std::string("srv"));
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].albumID, "al1");
    EXPECT_EQ(tracks[0].sourceFormat, (AudioFormatFacts{"flac", 96000, 24, std::nullopt}));
    EXPECT_EQ(tracks[0].byteSize, 123456789012);
    EXPECT_EQ(tracks[1].discNumber, 1);
    EXPECT_EQ(tracks[1].trackNumber, 0);
    EXPECT_EQ(tracks[1].title, "s2");
    EXPECT_TRUE(tracks[1].sourceFormat);

    server.on("getStarred2.view", Reply{200, Ok::ok(R"("starred2":{"album":[{"id":"al1"},{"id":"al2"}]})")});
    EXPECT_EQ(client.starredIDs(), (StarredIdentifiers{{"al1", "al2"}, {}}));
    // An envelope without an `album` object gives an empty track list, not an error.
    server.on("getAlbum.view", Reply{200, Ok::ok()});
    EXPECT_TRUE(client.albumTracks("al1").empty());
}

// A track whose numbers a server wrote as the text "NaN" or past a
// double's range costs that track those numbers, not the album.
TEST_F(EndpointTest, AnAlbumWithIllTypedTrackNumbersStillReads) {
    // Four values are unusable: a duration given as text, one beyond a double's range, a negative
    // sampling rate and a size beyond 64 bits. Each is dropped by itself, so the second track
    // still keeps its bit depth of 16 and its track number.
    server.on("getAlbum.view",
              Reply{200, Ok::ok(R"("album":{"id":"al-2","song":[)"
                                R"({"id":"al-2/01","title":"One","track":1,"duration":"NaN","suffix":"flac","size":1000},)"
                                R"({"id":"al-2/02","title":"Two","track":2,"duration":1e999,"samplingRate":-44100,)"
                                R"("bitDepth":16,"size":99999999999999999999999},)"
                                R"({"id":"al-2/03","title":"Three","track":3,"duration":180.5,"suffix":"flac"}]})")});
    const auto tracks = client.albumTracks("al-2", std::string("http://127.0.0.1:4533"));
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].title, "One");
    EXPECT_FALSE(tracks[0].duration);
    EXPECT_EQ(tracks[0].byteSize, 1000);
    EXPECT_EQ(tracks[1].trackNumber, 2);
    EXPECT_FALSE(tracks[1].duration);
    EXPECT_FALSE(tracks[1].byteSize);
    EXPECT_EQ(tracks[1].sourceFormat, (AudioFormatFacts{std::nullopt, std::nullopt, 16, std::nullopt}));
    EXPECT_EQ(tracks[2].duration, 180.5);
    EXPECT_EQ(tracks[2].trackNumber, 3);
    const std::vector<std::string> lines = capture.sink().linesContaining("state=unreadable-field");
    // One line per dropped field, in track order: one for the first track, three for the second,
    // none for the third. The ASSERT guards the indexing below.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("song=al-2/01 field=duration found=string"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("song=al-2/02 field=duration found=number"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("song=al-2/02 field=samplingRate"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("song=al-2/02 field=size"), std::string::npos) << lines[3];
    for (const auto& line : lines) EXPECT_EQ(line.find("getAlbum.view"), std::string::npos) << "no address: " << line;
    EXPECT_TRUE(capture.sink().linesContaining("status=invalid-body").empty());
}

std::string albumListOf(std::size_t count, const std::string& element) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + element;
    return Ok::ok(R"("albumList2":{"album":[)" + list + "]}");
}

TEST_F(EndpointTest, AlbumPagesAndRepliesAreBounded) {
    struct Row {
        const char* name;
        std::string body;
        std::optional<std::size_t> albums;  // none: refused as a decoding error
    };
    const Row rows[] = {
        {"as many as asked", albumListOf(3, R"({"id":"a","title":"T"})"), 3},
        {"more than asked", albumListOf(4, R"({"id":"a","title":"T"})"), std::nullopt},
        // Stopped while parsing, before a tree of millions of values is built.
        {"a million empty objects", albumListOf(kMaxReplyValues, "{}"), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.on("getAlbumList2.view", Reply{200, row.body});
        try {
            const auto albums = client.albumPage(0, 3).value;
            // Comparing a size with an empty optional is false, so a reply that should have been
            // refused but was accepted fails here without a separate check.
            EXPECT_EQ(albums.size(), row.albums);
        } catch (const NavidromeError& error) {
            EXPECT_FALSE(row.albums) << error.description();
            EXPECT_EQ(error.errorCase(), NavidromeError::Case::decoding);
            // Only the prefix up to the endpoint name is pinned, as the detail after it depends on
            // the reason for the refusal.
            EXPECT_TRUE(error.description().starts_with("Navidrome response format was unexpected: getAlbumList2.view: "))
                << error.description();
        }
    }
}

// The capability is checked before anything is sent, so without `songLyrics` the call fails
// locally and the server sees no request.
TEST_F(EndpointTest, LyricsNeedTheExtension) {
    ServerCapabilities none;
    EXPECT_EQ(
        [&] {
            try {
                client.lyrics("s1", none);
            } catch (const NavidromeError& error) {
                return error.description();
            }
            return std::string();
        }(),
        "This server does not advertise the OpenSubsonic songLyrics capability.");
    EXPECT_TRUE(server.requests().empty());

    ServerCapabilities v2;
    v2.extensions = {"songLyrics"};
    // Version 2 among the advertised versions goes with `enhanced=true` in the request, which the
    // handler below checks.
    v2.extensionVersions = {{"songLyrics", {1, 2}}};
    server.on("getLyricsBySongId.view", [](const http::LoopbackRequest& request) {
        EXPECT_EQ(request.query().at("enhanced"), "true");
        // The first document covers the fallbacks: language `xxx` becomes no language and a
        // missing kind becomes main. The second has a kind outside the known ones, which maps to
        // other rather than dropping the document.
        return Reply{200, Ok::ok(R"("lyricsList":{"structuredLyrics":[{"lang":"xxx","synced":true,"offset":-20,)"
                                 R"("line":[{"start":1000,"value":"la"}]},{"kind":"karaoke","lang":"en","line":[{"value":"x"}]}]})")};
    });
    OpenSubsonicLyricsProvider provider(client, v2);
    Track track;
    track.id = "s1";
    const auto documents = provider.lyrics(track, {});
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].kind, LyricsDocument::Kind::main);
    EXPECT_FALSE(documents[0].languageCode);
    EXPECT_EQ(documents[0].offsetMilliseconds, -20);
    EXPECT_TRUE(documents[0].isSynced);
    EXPECT_EQ(documents[0].lines, (std::vector<LyricsDocument::Line>{{1000, "la"}}));
    EXPECT_EQ(documents[1].kind, LyricsDocument::Kind::other);
    EXPECT_EQ(documents[1].languageCode, "en");
}

TEST_F(EndpointTest, StreamURLs) {
    const auto raw = client.rawStreamURL("t1");
    EXPECT_NE(raw.find("/rest/stream.view?"), std::string::npos);
    EXPECT_NE(raw.find("&format=raw&id=t1&maxBitRate=0"), std::string::npos);
    // The original profile ignores the start offset, so asking for 30 seconds leaves no
    // `timeOffset` in the URL.
    EXPECT_EQ(client.transcodedStreamURL("t1", sorvan::SVStreamProfile::original, 30).find("timeOffset"),
              std::string::npos);
    struct Row {
        double offset;
        const char* expected;
    };
    // Offsets are cut to whole seconds, so 12.9 becomes 12. The parameter depends on the offset
    // before cutting: 0.4 still sends `timeOffset=0`, while exactly 0 sends nothing.
    for (const Row& row : {Row{0, ""}, Row{12.9, "&timeOffset=12"}, Row{0.4, "&timeOffset=0"}}) {
        SCOPED_TRACE(row.offset);
        const auto url = client.transcodedStreamURL("t1", sorvan::SVStreamProfile::opus192, row.offset);
        EXPECT_NE(url.find("&format=opus&id=t1&maxBitRate=192" + std::string(row.expected)), std::string::npos)
            << url;
        // Needed for the zero row: its expected suffix is empty, so the search above would also
        // match a URL with an offset appended.
        EXPECT_EQ(url.find("timeOffset") != std::string::npos, *row.expected != '\0');
    }
    // A missing bitrate and a bitrate of 0 are refused alike. The error is semantic but has no
    // code, since no server reply stands behind it.
    for (auto bitrate : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}}) {
        try {
            client.transcodedStreamURL("t1", sorvan::SVStreamingFormat::mp3, bitrate, 0);
            ADD_FAILURE();
        } catch (const NavidromeError& error) {
            EXPECT_EQ(error.errorCase(), NavidromeError::Case::semantic);
            EXPECT_EQ(error.description(), "A transcoded stream needs a bitrate.");
            EXPECT_FALSE(error.semanticCode());
        }
    }
}

TEST_F(EndpointTest, TranscodeDecisionPostsTheCapabilities) {
    server.on("getTranscodeDecision.view", [](const http::LoopbackRequest& request) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.query().at("mediaId"), "t1");
        EXPECT_EQ(request.query().at("mediaType"), "song");
        // The body is compared as exact text, so the key order and the codec order are part of the
        // check. The track is named in the query, not in the body.
        EXPECT_EQ(request.body,
                  R"({"maxAudioBitrate":512000,"name":"Nadrel","platform":"Linux","supportedAudioCodecs":["flac","alac","aac","mp3","opus"]})");
        return Reply{200, Ok::ok(R"("transcodeDecision":{"canDirectPlay":false,"canTranscode":true,"transcodeParams":"p"})")};
    });
    EXPECT_EQ(client.transcodeDecision("t1"), (TranscodeDecision{false, true, "p", {}}));

    server.on("getTranscodeDecision.view", Reply{200, Ok::failed(40, "Wrong")});
    try {
        client.transcodeDecision("t1");
        ADD_FAILURE();
    } catch (const NavidromeError& error) {
        EXPECT_EQ(error.errorCase(), NavidromeError::Case::semantic);
        EXPECT_EQ(error.semanticCode(), 40);
    }
    server.on("getTranscodeDecision.view", Reply{200, Ok::ok()});
    try {
        client.transcodeDecision("t1");
    } catch (const NavidromeError& error) {
        EXPECT_EQ(error.description(), "Navidrome did not return a playback decision.");
    }
    server.on("getTranscodeDecision.view", Reply{503, "{"});
    try {
        client.transcodeDecision("t1");
    } catch (const NavidromeError& error) {
        EXPECT_EQ(error.statusCode(), 503);
    }
    // Broken JSON under a 200 surfaces here as `json::DecodingError`, whereas `albumPage` reports
    // an unreadable reply as a `NavidromeError` of the decoding case.
    server.on("getTranscodeDecision.view", Reply{200, "{"});
    EXPECT_THROW(client.transcodeDecision("t1"), json::DecodingError);
    EXPECT_TRUE(capture.sink().linesContaining("getTranscodeDecision").empty()) << "no facts line";
}

// Derives the expected code through the classifier, so the log checks follow its mapping instead
// of repeating literal codes.
std::string kindCode(const NavidromeError& error) {
    return std::string(diagnosticCode(NadrelUserFacingError::classify(std::make_exception_ptr(error))));
}

// `first` scripts `getScanStatus.view` and `second` the name without the suffix; an empty one
// leaves that name unscripted. `asked` pins whether the second name was tried: code 40 ends the
// call at once, while code 70, or a success without `scanStatus`, leads on to it.
TEST_F(EndpointTest, ScanStatusWorksOutWhetherTheServerAnswered) {
    struct Row {
        const char* name;
        std::optional<Reply> first;
        std::optional<Reply> second;
        // The flag beside the facts is not simply whether a reply came: two successful replies
        // without `scanStatus` give false, while the timeout in the next test gives true.
        ScanStatusResult expected;
        std::vector<std::string> asked;
    };
    const Row rows[] = {
        {"facts on the first name",
         Reply{200, Ok::ok(R"("scanStatus":{"scanning":true,"count":12,"lastScan":"2023-11-14T22:13:20Z"})")},
         std::nullopt, {LibraryScanFacts{true, 12, Date::fromUnixSeconds(1700000000)}, true},
         {"getScanStatus.view"}},
        {"empty object", Reply{200, Ok::ok(R"("scanStatus":{})")}, std::nullopt, {LibraryScanFacts{}, true},
         {"getScanStatus.view"}},
        {"no scanStatus twice", Reply{200, Ok::ok()}, Reply{200, Ok::ok()}, {std::nullopt, false},
         {"getScanStatus.view", "getScanStatus"}},
        {"404 then nothing", std::nullopt, Reply{200, Ok::ok()}, {std::nullopt, true},
         {"getScanStatus.view", "getScanStatus"}},
        {"refused reply", Reply{200, Ok::failed(40, "x")}, std::nullopt, {std::nullopt, false},
         {"getScanStatus.view"}},
        {"semantic then facts", Reply{200, Ok::failed(70, "x")}, Reply{200, Ok::ok(R"("scanStatus":{"count":1})")},
         {LibraryScanFacts{false, 1, std::nullopt}, true}, {"getScanStatus.view", "getScanStatus"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row keeps scripted replies and recorded requests from leaking into
        // the next. The client is copied before its base URL is changed, so the fixture's own
        // client stays on its server.
        FakeSubsonicServer fresh("u1", "p1");
        if (row.first) fresh.on("getScanStatus.view", *row.first);
        if (row.second) fresh.on("getScanStatus", *row.second);
        NavidromeClient probe = client;
        probe.baseURL = fresh.origin();
        EXPECT_EQ(probe.scanStatus(), row.expected);
        EXPECT_EQ(fresh.endpointsAsked(), row.asked);
    }
}

TEST_F(EndpointTest, ScanStatusOnAnUnreachableOrSlowRoute) {
    NavidromeClient closed = client;
    // Nothing listens on this port, so the connection itself fails and is logged as a network
    // error.
    closed.baseURL = "http://127.0.0.1:" + std::to_string(http::unusedLoopbackPort());
    EXPECT_EQ(closed.scanStatus(), (ScanStatusResult{std::nullopt, false}));
    auto lines = capture.sink().linesContaining("scanStatus=unavailable");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[navidrome] endpoint=getScanStatus.view scanStatus=unavailable kind=" +
                            kindCode(NavidromeError::network(nullptr)));

    server.on("getScanStatus.view", Reply{200, "", Reply::Mode::stall});
    auto result = std::async(std::launch::async, [&] { return client.scanStatus(); });
    // The clock may move only after the request has arrived. Advanced earlier, the 9 seconds could
    // pass before the 8 second limit starts counting, and the stalled call would not time out.
    EXPECT_TRUE(testing::waitUntil([&] { return !server.requests().empty(); })) << "the request never arrived";
    clock.advanceSeconds(9);  // capabilityProbe: 8 s
    EXPECT_EQ(result.get(), (ScanStatusResult{std::nullopt, true}));
    // A timeout does not lead to a try of the second endpoint name.
    EXPECT_EQ(server.endpointsAsked(), std::vector<std::string>{"getScanStatus.view"});
    lines = capture.sink().linesContaining("scanStatus=unavailable");
    // The capture still holds the line from the unreachable route, so the timeout's line is the
    // second.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("kind=" + kindCode(NavidromeError::serverTimedOut("x"))), std::string::npos);
}

TEST_F(EndpointTest, CancelledScanStatusIsPassedOn) {
    server.on("getScanStatus.view", Reply{200, "", Reply::Mode::stall});
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] {
        try {
            // Any exception other than the cancellation is kept in the future and rethrown by
            // `result.get()`, which fails the test.
            client.scanStatus(stop.get_token());
        } catch (const CancellationError&) {
            return true;
        }
        return false;
    });
    EXPECT_TRUE(testing::waitUntil([&] { return !server.requests().empty(); })) << "the request never arrived";
    stop.request_stop();
    EXPECT_TRUE(result.get());
    // Cancelling ends the whole call: the second endpoint name must not be asked afterwards.
    EXPECT_EQ(server.endpointsAsked(), std::vector<std::string>{"getScanStatus.view"});
}

}  // namespace
}  // namespace nadrel
