#include "FakeSubsonicServer.hpp"

#include "Nadrel/Diagnostics/Digests.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Platform/Errors/Error.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/Http/UrlComponents.hpp"
#include "Platform/Log/LogSink.hpp"
#include "tests/Support/LoopbackHttpServer.hpp"
#include "tests/Support/TestWaiting.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

namespace nadrel {
namespace {

using testing::FakeSubsonicServer;
using Reply = FakeSubsonicServer::Reply;

constexpr const char* kUser = "listener";
constexpr const char* kPassword = "pa ss&word";

struct ClientTest : ::testing::Test {
    FakeClock clock;
    FakeSubsonicServer server{kUser, kPassword, std::nullopt, &clock};
    log::ScopedCapture capture;

    NavidromeClient client(const std::string& path = "", const std::string& password = kPassword) {
        http::HttpSessionConfiguration configuration;
        configuration.clock = &clock;
        return NavidromeClient{server.origin() + path, {kUser, password}, {}, "lan",
                               std::make_shared<http::HttpSession>(configuration)};
    }

    template <typename F>
    NavidromeError navidromeError(F&& run) {
        try {
            run();
        } catch (const NavidromeError& error) {
            return error;
        }
        ADD_FAILURE() << "no NavidromeError";
        return NavidromeError::malformedResponse();
    }

    std::vector<std::string> navidromeLines() { return capture.sink().linesContaining("[navidrome]"); }
};

TEST_F(ClientTest, EndpointURLCarriesTheAuthenticationItemsAndOneRestSegment) {
    struct Row {
        const char* base;
        const char* path;
    };
    const Row rows[] = {{"/sub/rest", "/sub/rest/ping.view"}, {"/sub/REST/", "/sub/REST/ping.view"},
                        {"/sub", "/sub/rest/ping.view"},      {"/sub/", "/sub/rest/ping.view"},
                        {"", "/rest/ping.view"},              {"/?old=1#frag", "/rest/ping.view"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.base);
        const auto url = client(row.base).endpointURL("ping.view", {{"id", "a b&c"}});
        const auto parts = http::UrlComponents::parse(url);
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->path(), row.path);
        EXPECT_EQ(url.find("old=1"), std::string::npos);
        EXPECT_EQ(url.find("#"), std::string::npos);
        // u, t, s, v, c and f in this order, then the parameters.
        const auto query = url.substr(url.find('?') + 1);
        ASSERT_EQ(query.size(), std::string("u=listener&t=&s=&v=1.16.1&c=Nadrel&f=json&id=a%20b%26c").size() + 64);
        const auto token = query.substr(13, 32);
        const auto salt = query.substr(48, 32);
        EXPECT_EQ(query.substr(0, 13), "u=listener&t=");
        EXPECT_EQ(query.substr(45, 3), "&s=");
        EXPECT_EQ(query.substr(80), "&v=1.16.1&c=Nadrel&f=json&id=a%20b%26c");
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(salt.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(token, md5Hex(std::string(kPassword) + salt));
        EXPECT_EQ(url.find("word"), std::string::npos) << "the password never appears";
    }
    const auto first = client().endpointURL("ping.view");
    const auto second = client().endpointURL("ping.view");
    EXPECT_NE(first.substr(first.find("t=")), second.substr(second.find("t=")));
    const auto empty = client("", "").endpointURL("ping.view");
    EXPECT_NE(empty.find("t=" + md5Hex(empty.substr(empty.find("s=") + 2, 32))), std::string::npos);

    for (const char* bad : {"", "not a url", "ftp://host/", "http://", "http://[::1"}) {
        SCOPED_TRACE(bad);
        NavidromeClient broken = client();
        broken.baseURL = bad;
        EXPECT_EQ(navidromeError([&] { broken.endpointURL("ping.view"); }).errorCase(),
                  NavidromeError::Case::invalidServerURL);
    }
}

TEST_F(ClientTest, EveryFailureRowGivesItsErrorTextAndFactsLine) {
    struct Row {
        const char* name;
        Reply reply;
        std::string description;
        const char* factsOutcome;  // fragment of the facts line
        bool invalidBodyLine;
    };
    const Row rows[] = {
        {"ok", {200, FakeSubsonicServer::ok()}, "", "status=200 outcome=ok", false},
        {"status upper case", {200, R"({"subsonic-response":{"status":"OK"}})"}, "Navidrome rejected this request.",
         "outcome=ok", false},
        {"error 40", {200, FakeSubsonicServer::failed(40, "anything")}, "Navidrome rejected these credentials.",
         "outcome=ok", false},
        {"error 50", {200, FakeSubsonicServer::failed(50, "Not allowed")}, "Not allowed", "outcome=ok", false},
        {"error 70 without message", {200, R"({"subsonic-response":{"status":"failed","error":{"code":70}}})"},
         "Navidrome rejected this request.", "outcome=ok", false},
        {"no status", {200, R"({"subsonic-response":{"version":"1"}})"}, "", "outcome=ok", true},
        {"malformed JSON", {200, R"({"subsonic-response":{"status":"ok")"}, "", "outcome=ok", true},
        {"number for a text", {200, R"({"subsonic-response":{"status":7}})"}, "", "outcome=ok", true},
        {"HTTP 401", {401, "not json"}, "Server returned HTTP 401.", "status=401 outcome=httpStatus(401)", false},
        {"HTTP 500", {500, "{}"}, "Server returned HTTP 500.", "status=500 outcome=httpStatus(500)", false},
        {"empty 204", {204, ""}, "", "bytes=0 status=204 outcome=ok", true},
        {"cut connection", {200, "", Reply::Mode::close}, "", "outcome=endpointUnreachable", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.sink().clear();
        server.on("ping.view", row.reply);
        std::string thrown;
        try {
            client().request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::metadataHeavy);
        } catch (const NavidromeError& error) {
            thrown = error.description();
        }
        if (row.invalidBodyLine) {
            EXPECT_TRUE(thrown.starts_with("Navidrome response format was unexpected: ping.view: ")) << thrown;
            EXPECT_EQ(capture.sink().linesContaining("status=invalid-body").size(), 1u);
        } else if (std::string(row.name) == "cut connection") {
            EXPECT_TRUE(thrown.starts_with("Cannot reach Navidrome. Check the LAN/Public URL, the network connection "
                                           "and any firewall that could block Nadrel. (")) << thrown;
        } else {
            EXPECT_EQ(thrown, row.description);
        }
        const auto lines = capture.sink().linesContaining("api=ping.view route=lan class=metadataHeavy");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(row.factsOutcome), std::string::npos) << lines[0];
    }
    try {
        server.on("ping.view", Reply{200, FakeSubsonicServer::failed(50, "Not allowed")});
        client().request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::metadataLight);
        ADD_FAILURE() << "a code-50 reply was taken as success";
    } catch (const NavidromeError& error) {
        EXPECT_EQ(error.errorCase(), NavidromeError::Case::semantic);
        EXPECT_EQ(error.semanticCode(), 50);
    }
    for (const auto& line : capture.lines()) EXPECT_EQ(line.find("word"), std::string::npos) << line;
}

TEST_F(ClientTest, RepliesThatAreNotHttpAreMalformedNotUnreachable) {
    struct Row {
        const char* name;
        std::string raw;
    };
    std::string endless = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 40000; ++i) endless += "X-H" + std::to_string(i) + ": v\r\n";
    const Row rows[] = {
        {"HTTP/0.9 body", FakeSubsonicServer::ok()},
        {"garbage status line", "NOT-HTTP 200\r\n\r\n"},
        {"10 MB header line", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(10u << 20, 'a') + "\r\n\r\n"},
        {"endless headers", endless},
        {"larger than allowed",
         "HTTP/1.1 200 OK\r\nContent-Length: 70000000\r\n\r\n" + std::string(1u << 20, ' ')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.on("ping.view", Reply{200, row.raw, Reply::Mode::raw});
        NavidromeClient limited = client();
        http::HttpSessionConfiguration configuration;
        configuration.clock = &clock;
        configuration.maxResponseBytes = 512 * 1024;
        limited.session = std::make_shared<http::HttpSession>(configuration);
        const auto error = navidromeError(
            [&] { limited.request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::capabilityProbe); });
        EXPECT_EQ(error.errorCase(), NavidromeError::Case::malformedResponse) << error.description();
        EXPECT_EQ(error.description(), "Navidrome returned an unreadable response.");
    }
}

TEST_F(ClientTest, RedirectToAnotherOriginNamesOnlyThatOrigin) {
    http::LoopbackHttpServer elsewhere(
        [](const http::LoopbackRequest&, http::LoopbackExchange& exchange) { exchange.respond(200, "{}"); });
    Reply reply{302, ""};
    reply.headers = {{"Location", elsewhere.origin() + "/rest/ping.view?u=listener&t=secret#frag"}};
    server.on("ping.view", reply);
    const auto error =
        navidromeError([&] { client().request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::capabilityProbe); });
    EXPECT_EQ(error.errorCase(), NavidromeError::Case::http);
    EXPECT_EQ(error.statusCode(), 302);
    EXPECT_EQ(error.description(), "The server redirected to another address (" + elsewhere.origin() + ").");
}

TEST_F(ClientTest, WrongPasswordIsRefusedByTheServer) {
    server.on("ping.view", Reply{200, FakeSubsonicServer::ok()});
    EXPECT_NO_THROW(client().request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::capabilityProbe));
    EXPECT_EQ(navidromeError([&] {
                  client("", "wrong").request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::capabilityProbe);
              }).errorCase(),
              NavidromeError::Case::invalidCredentials);
}

TEST_F(ClientTest, RefusedConnectionIsANetworkError) {
    NavidromeClient closed = client();
    closed.baseURL = "http://127.0.0.1:" + std::to_string(http::unusedLoopbackPort());
    const auto error = navidromeError(
        [&] { closed.request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::capabilityProbe); });
    EXPECT_EQ(error.errorCase(), NavidromeError::Case::network);
    EXPECT_NE(error.description().find("(Could not connect to the server.)"), std::string::npos);
    ASSERT_EQ(navidromeLines().size(), 1u);
    EXPECT_NE(navidromeLines()[0].find("outcome=endpointUnreachable"), std::string::npos);
}

TEST_F(ClientTest, StallAfterConnectingIsServerTimedOut) {
    server.on("getAlbum.view", Reply{200, "", Reply::Mode::stall});
    auto result = std::async(std::launch::async, [&] {
        return navidromeError([&] { client().albumTracks("al-1"); });
    });
    EXPECT_TRUE(testing::waitUntil([&] { return !server.requests().empty(); })) << "the request never arrived";
    clock.advanceSeconds(21);  // metadataLight: 20 s of silence
    const auto error = result.get();
    EXPECT_EQ(error.description(), "Navidrome was reached but did not answer getAlbum.view in time.");
    EXPECT_NE(navidromeLines().back().find("outcome=serverResponseTimedOut"), std::string::npos);
}

TEST_F(ClientTest, SlowButSteadyHeavyReplySucceeds) {
    std::string albums;
    for (int i = 0; i < 50; ++i) albums += std::string(i ? "," : "") + R"({"id":"a)" + std::to_string(i) + R"("})";
    server.on("getAlbumList2.view",
              Reply{200, FakeSubsonicServer::ok(R"("albumList2":{"album":[)" + albums + "]}"), Reply::Mode::drip, 10,
                    5.0});  // 50 s in all, never more than 5 s of silence
    EXPECT_EQ(client().albumPage(0, 50).value.size(), 50u);
}

TEST_F(ClientTest, CancellationIsNotANetworkError) {
    server.on("ping.view", Reply{200, "", Reply::Mode::stall});
    std::stop_source stop;
    auto result = std::async(std::launch::async, [&] {
        try {
            client().request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::capabilityProbe, stop.get_token());
        } catch (const CancellationError&) {
            return true;
        } catch (...) {
        }
        return false;
    });
    EXPECT_TRUE(testing::waitUntil([&] { return !server.requests().empty(); })) << "the request never arrived";
    stop.request_stop();
    EXPECT_TRUE(result.get());
    EXPECT_NE(navidromeLines().back().find("outcome=cancelled"), std::string::npos);
}

TEST_F(ClientTest, CustomHeadersArriveAndReplaceFieldsOfTheSameName) {
    server.on("ping.view", Reply{200, FakeSubsonicServer::ok()});
    auto withHeaders = client();
    withHeaders.customHeaders = CustomHTTPHeaders::validating({{"X-Gateway", "k1"}, {"Accept", "application/json"}});
    withHeaders.request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::capabilityProbe);
    const auto request = server.requests().back();
    EXPECT_EQ(request.header("X-Gateway"), "k1");
    EXPECT_EQ(request.header("Accept"), "application/json");
    int accepts = 0;
    for (const auto& field : request.headers) accepts += http::headerNamesEqual(field.name, "Accept");
    EXPECT_EQ(accepts, 1);

    const auto cover = withHeaders.coverArtRequest("cv", 300);
    EXPECT_EQ(cover.timeoutSeconds(), 15);
    EXPECT_EQ(cover.header("X-Gateway"), "k1");
    EXPECT_NE(cover.url().find("/rest/getCoverArt.view?"), std::string::npos);
    EXPECT_NE(cover.url().find("&id=cv&size=300"), std::string::npos);
}

TEST(NavidromeClientTls, TalksThroughTheTestCertificateAuthority) {
    const auto pki = http::makeTestCertificates();
    const auto caFile = std::filesystem::temp_directory_path() / ("nadrel-server-ca-" + std::to_string(::getpid()));
    files::writeAtomically(caFile, pki.caCertificatePem);
    FakeSubsonicServer server(kUser, kPassword, pki.server);
    server.on("ping.view", Reply{200, FakeSubsonicServer::ok()});
    http::HttpSessionConfiguration trusted;
    trusted.caInfoPath = caFile.string();
    NavidromeClient client{server.origin(), {kUser, kPassword}, {}, "public",
                           std::make_shared<http::HttpSession>(trusted)};
    log::ScopedCapture capture;
    EXPECT_NO_THROW(client.request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::metadataHeavy));
    EXPECT_NE(capture.lines().back().find(" tls="), std::string::npos) << capture.lines().back();

    client.session = std::make_shared<http::HttpSession>();  // the system store does not know the test CA
    try {
        client.request<EmptyResponse>("ping.view", {}, NavidromeRequestClass::capabilityProbe);
        ADD_FAILURE();
    } catch (const NavidromeError& error) {
        EXPECT_EQ(error.errorCase(), NavidromeError::Case::network);
    }
    EXPECT_NE(capture.lines().back().find("outcome=other(urlerror(-1203))"), std::string::npos);
    std::filesystem::remove(caFile);
}

}  // namespace
}  // namespace nadrel
