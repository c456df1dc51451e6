#include "Nadrel/Artwork/ArtworkImageData.hpp"
#include "Nadrel/Artwork/HttpArtworkTransport.hpp"
#include "Platform/Concurrency/TaskPool.hpp"
#include "tests/Nadrel/Artwork/ArtworkTestSupport.hpp"
#include "tests/Support/LoopbackHttpServer.hpp"

#include <gtest/gtest.h>

#include <future>

namespace nadrel {
namespace {

// The whole way over real HTTP: request, lane, download from a loopback
// server, store on disk, and the disk tier for a later request.
TEST(ArtworkLoopback, DownloadsStoresAndThenServesFromDisk) {
    std::mutex mutex;
    std::vector<std::map<std::string, std::string>> queries;
    http::LoopbackHttpServer server([&](const http::LoopbackRequest& request, http::LoopbackExchange& exchange) {
        {
            std::lock_guard lock(mutex);
            queries.push_back(request.query());
        }
        if (request.path() != "/rest/getCoverArt.view") return exchange.respond(404, "");
        if (request.query()["id"] == "gone") return exchange.respond(404, "");
        exchange.respond(200, testing::coverJpeg(), {{"Content-Type", "image/jpeg"}});
    });

    testing::TempFolder folder;
    ArtworkDiagnostics diagnostics;
    ArtworkCache cache(folder.path(), 240, diagnostics);
    ResourceScheduler scheduler;
    HttpArtworkTransport transport;
    TaskPool workers(4);
    auto repository = ArtworkRepository::make(
        {cache, scheduler, transport, diagnostics, ArtworkRepository::poolPoster(workers), SteadyClock::shared()});
    auto client = std::make_shared<NavidromeClient>(
        NavidromeClient{server.origin(), {"user", "secret"}, {}, "lan", std::make_shared<http::HttpSession>()});

    auto load = [&](const ArtworkCache::Key& key) {
        std::promise<ArtworkOutcome> promise;
        repository->image(key, ArtworkLane::foreground, ArtworkConsumer{}, client, false,
                          [&promise](const ArtworkOutcome& outcome) { promise.set_value(outcome); });
        return promise.get_future().get();
    };

    const ArtworkCache::Key key{"server-1", "al-42", 320};
    const auto downloaded = load(key);
    ASSERT_TRUE(downloaded.image);
    EXPECT_EQ(downloaded.image->width(), 320);
    EXPECT_TRUE(std::filesystem::exists(cache.directory() / ArtworkCache::fileName(key)));
    EXPECT_TRUE(std::filesystem::exists(cache.directory() / ArtworkCache::sidecarName(key)));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0]["id"], "al-42");
        EXPECT_EQ(queries[0]["size"], "320");
        EXPECT_EQ(queries[0]["u"], "user");
    }

    // A second repository on the same folder: the disk tier, no request.
    ArtworkCache second(folder.path(), 240, diagnostics);
    auto again = ArtworkRepository::make(
        {second, scheduler, transport, diagnostics, ArtworkRepository::poolPoster(workers), SteadyClock::shared()});
    std::promise<ArtworkOutcome> promise;
    again->image({"server-1", "al-42", 160}, ArtworkLane::prefetch, ArtworkConsumer{}, nullptr, false,
                 [&promise](const ArtworkOutcome& outcome) { promise.set_value(outcome); });
    EXPECT_TRUE(promise.get_future().get().image);
    EXPECT_EQ(server.requestsReceived(), 1);

    const auto gone = load({"server-1", "gone", 320});
    ASSERT_TRUE(gone.error);
    EXPECT_EQ(describeArtworkError(gone.error), "http(404)");
    EXPECT_TRUE(cache.loadMissingCovers().contains(ArtworkCache::coverIdentifier({"server-1", "gone"})));
}

// A cover that is a small picture followed by 50 MB of other bytes, as a
// hostile server sends it: the disk keeps what the picture needs, and the
// picture is the one sent, from the reply and from the disk.
TEST(ArtworkLoopback, PaddedCoversAreKeptAtWhatTheirPixelsNeed) {
    const auto cover = testing::paddedCoverPng();
    http::LoopbackHttpServer server([&](const http::LoopbackRequest& request, http::LoopbackExchange& exchange) {
        if (request.path() != "/rest/getCoverArt.view") return exchange.respond(404, "");
        exchange.respond(200, cover.padded, {{"Content-Type", "image/png"}});
    });

    testing::TempFolder folder;
    ArtworkDiagnostics diagnostics;
    ResourceScheduler scheduler;
    HttpArtworkTransport transport;
    TaskPool workers(4);
    auto client = std::make_shared<NavidromeClient>(
        NavidromeClient{server.origin(), {"user", "secret"}, {}, "lan", std::make_shared<http::HttpSession>()});
    auto load = [&](ArtworkCache& cache, const ArtworkCache::Key& key) {
        auto repository = ArtworkRepository::make(
            {cache, scheduler, transport, diagnostics, ArtworkRepository::poolPoster(workers), SteadyClock::shared()});
        std::promise<ArtworkOutcome> promise;
        repository->image(key, ArtworkLane::foreground, ArtworkConsumer{}, client, false,
                          [&promise](const ArtworkOutcome& outcome) { promise.set_value(outcome); });
        return promise.get_future().get();
    };

    const auto expected = image::decode(cover.picture);
    const ArtworkCache::Key key{server.origin(), "al-padded", 320};
    ArtworkCache cache(folder.path(), 240, diagnostics);
    const auto downloaded = load(cache, key);
    ASSERT_TRUE(downloaded.image);
    EXPECT_TRUE(testing::samePixels(*downloaded.image, expected));
    const auto onDisk = files::readFile(cache.directory() / ArtworkCache::fileName(key));
    ASSERT_TRUE(onDisk);
    EXPECT_LE(onDisk->size(), artworkKeptBytesLimit(expected.width(), expected.height()));
    EXPECT_TRUE(testing::samePixels(image::decode(*onDisk), expected));

    ArtworkCache second(folder.path(), 240, diagnostics);
    const auto fromDisk = load(second, key);
    ASSERT_TRUE(fromDisk.image);
    EXPECT_TRUE(testing::samePixels(*fromDisk.image, expected));
    EXPECT_EQ(server.requestsReceived(), 1);
}

}  // namespace
}  // namespace nadrel
