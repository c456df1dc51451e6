#include "FakeLastFM.hpp"

#include "Nadrel/Services/LastFM/LastFMError.hpp"
#include "Nadrel/Services/LastFM/LastFMWebService.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/Log/LogSink.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using testing::FakeLastFM;

struct LastFMWebServiceTest : ::testing::Test {
    LastFMWebServiceTest() { lastFM.configure(settings); }

    MemorySettings settings;
    FakeLastFM lastFM;
    LastFMWebService service{std::make_shared<http::HttpSession>(), settings};
    log::ScopedCapture capture;
};

TEST_F(LastFMWebServiceTest, ScrobbleBodyIsSortedByNameSignedAndPercentEncoded) {
    service.signedPost({{"method", "track.scrobble"},
                        {"sk", "sessionkey"},
                        {"track", "Hello World"},
                        {"artist", "A&B=C+D é"},
                        {"timestamp", "1000"},
                        {"album", "Ünïcode ~-._"},
                        {"duration", "246"},
                        {"format", "xml"}});
    const auto received = lastFM.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(lastFM.rejected(), 0) << "the stand-in recomputes api_sig from the raw values";
    EXPECT_EQ(received[0].names, (std::vector<std::string>{"album", "api_key", "api_sig", "artist", "duration",
                                                           "format", "method", "sk", "timestamp", "track"}));
    EXPECT_EQ(received[0].form.at("format"), "json");
    EXPECT_EQ(received[0].form.at("artist"), "A&B=C+D é");
    const auto& body = received[0].body;
    EXPECT_NE(body.find("&artist=A%26B%3DC%2BD%20%C3%A9&"), std::string::npos) << body;
    EXPECT_NE(body.find("album=%C3%9Cn%C3%AFcode%20~-._&"), std::string::npos) << body;
    EXPECT_EQ(body.find('+'), std::string::npos);

    // The signature leaves "format" out and runs the raw pairs together.
    const auto expected = md5Hex(std::string("album") + "Ünïcode ~-._" + "api_key" + FakeLastFM::kAPIKey + "artist" +
                                 "A&B=C+D é" + "duration246" + "methodtrack.scrobble" + "sksessionkey" +
                                 "timestamp1000" + "trackHello World" + FakeLastFM::kSecret);
    EXPECT_EQ(received[0].form.at("api_sig"), expected);
}

TEST_F(LastFMWebServiceTest, TokenSignatureHasTheDocumentedShape) {
    EXPECT_EQ(LastFMWebService::signature({{"method", "auth.gettoken"}, {"api_key", "k"}, {"format", "json"}}, "s"),
              md5Hex("api_keykmethodauth.gettokens"));
    EXPECT_FALSE(service.requestToken().empty());
    EXPECT_EQ(lastFM.rejected(), 0);
}

TEST_F(LastFMWebServiceTest, RepliesMapToTheErrorTable) {
    enum class Expect { object, http, decoding, serviceError };
    struct Row {
        const char* name;
        int status;
        const char* body;
        Expect expect;
        http::URLErrorCode urlCode = http::URLErrorCode::unknown;
        std::int64_t serviceCode = 0;
        const char* description = "";
    };
    const Row rows[] = {
        {"error object", 200, R"({"error":9,"message":"Invalid session key"})", Expect::serviceError, {}, 9,
         "Invalid session key"},
        {"error without message", 200, R"({"error":9})", Expect::serviceError, {}, 9, "Last.fm error"},
        {"error with non-text message", 200, R"({"error":9,"message":5})", Expect::serviceError, {}, 9, "Last.fm error"},
        {"error as text is success", 200, R"({"error":"9"})", Expect::object},
        {"empty object is success", 200, "{}", Expect::object},
        {"403 with error body", 403, R"({"error":9,"message":"x"})", Expect::http,
         http::URLErrorCode::badServerResponse},
        {"array", 200, "[]", Expect::http, http::URLErrorCode::cannotParseResponse},
        {"not JSON", 200, "<html>", Expect::decoding},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        lastFM.on("track.scrobble", FakeLastFM::Reply{row.status, row.body});
        try {
            const auto reply = service.signedPost({{"method", "track.scrobble"}});
            EXPECT_EQ(row.expect, Expect::object);
            EXPECT_EQ(reply, json::parse(row.body));
        } catch (const LastFMError& error) {
            EXPECT_EQ(row.expect, Expect::serviceError);
            EXPECT_EQ(error.errorCase(), LastFMError::Case::service);
            EXPECT_EQ(error.code(), row.serviceCode);
            EXPECT_EQ(error.description(), row.description);
        } catch (const http::HttpError& error) {
            EXPECT_EQ(row.expect, Expect::http);
            EXPECT_EQ(error.code(), row.urlCode);
        } catch (const json::DecodingError&) {
            EXPECT_EQ(row.expect, Expect::decoding);
        }
    }
}

TEST_F(LastFMWebServiceTest, TokenAndSessionRepliesAreChecked) {
    struct Row {
        const char* name;
        const char* method;
        const char* body;
        bool accepted;
    };
    const Row rows[] = {
        {"empty object has no token", "auth.gettoken", "{}", false},
        {"empty token", "auth.gettoken", R"({"token":""})", false},
        {"numeric token", "auth.gettoken", R"({"token":5})", false},
        {"session with empty texts", "auth.getsession", R"({"session":{"key":"","name":""}})", true},
        {"session without name", "auth.getsession", R"({"session":{"key":"k"}})", false},
        {"session not an object", "auth.getsession", R"({"session":"k"})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        lastFM.on(row.method, FakeLastFM::Reply{200, row.body});
        try {
            if (std::string(row.method) == "auth.gettoken") {
                service.requestToken();
            } else {
                EXPECT_EQ(service.fetchSession("t"), (LastFMSession{"", ""}));
            }
            EXPECT_TRUE(row.accepted);
        } catch (const http::HttpError& error) {
            EXPECT_FALSE(row.accepted);
            EXPECT_EQ(error.code(), http::URLErrorCode::cannotParseResponse);
        }
    }
}

TEST_F(LastFMWebServiceTest, MissingCredentialsSendNothingAndNoSecretIsLogged) {
    MemorySettings empty;
    LastFMWebService unconfigured(std::make_shared<http::HttpSession>(), empty);
    try {
        unconfigured.requestToken();
        ADD_FAILURE() << "no error";
    } catch (const LastFMError& error) {
        EXPECT_EQ(error.errorCase(), LastFMError::Case::notConfigured);
    }
    EXPECT_TRUE(lastFM.received().empty());

    service.signedPost({{"method", "track.scrobble"}, {"sk", "sessionkey0123"}});
    const auto signature = lastFM.received().back().form.at("api_sig");
    for (const auto& line : capture.lines()) {
        for (const std::string& secret : {std::string(FakeLastFM::kAPIKey), std::string(FakeLastFM::kSecret),
                                         std::string("sessionkey0123"), signature})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace nadrel
