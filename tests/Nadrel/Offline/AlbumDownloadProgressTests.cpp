#include "Nadrel/Offline/AlbumOfflineDownloader.hpp"
#include "Nadrel/Offline/ResumeContentRange.hpp"
#include "Platform/Http/HttpContentRange.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using Progress = AlbumOfflineDownloader::Progress;

TEST(AlbumDownloadProgressTest, PercentTextRoundsHalvesAwayFromZeroWithinZeroToHundred) {
    struct Row {
        const char* name;
        std::int64_t received;
        std::optional<std::int64_t> expected;
        std::optional<std::string> text;
    };
    const std::vector<Row> rows = {
        {"no expected size", 5, std::nullopt, std::nullopt},
        {"expected zero", 5, 0, std::nullopt},
        {"expected negative", 5, -3, std::nullopt},
        {"nothing yet", 0, 1000, "0%"},
        {"just below a half", 4, 1000, "0%"},
        {"exactly a half percent", 5, 1000, "1%"},
        {"two and a half", 25, 1000, "3%"},
        {"one third", 1, 3, "33%"},
        {"two thirds", 2, 3, "67%"},
        {"99.5 percent", 995, 1000, "100%"},
        {"99.4 percent", 994, 1000, "99%"},
        {"complete", 1000, 1000, "100%"},
        {"more than expected", 5000, 1000, "100%"},
        {"negative received", -10, 1000, "0%"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        AlbumDownloadProgress progress{0, 1, row.expected, row.received};
        EXPECT_EQ(progress.percentText(), row.text);
    }
}

TEST(AlbumDownloadProgressTest, ExpectedBytesNeedsASizeForEveryCountedTrack) {
    Progress progress(3, {{"t1", 1000}, {"t2", 2000}});
    EXPECT_EQ(progress.snapshot(), (AlbumDownloadProgress{0, 3, 3000, 0}));

    // t3 has no catalogue size and announced none yet: the total is unknown.
    // Both percent texts absent count as equal: nothing to publish.
    EXPECT_FALSE(progress.update("t3", 10, std::nullopt));
    EXPECT_EQ(progress.snapshot().expectedBytes, std::nullopt);
    EXPECT_EQ(progress.snapshot().percentText(), std::nullopt);
    progress.update("t3", 20, 500);
    EXPECT_EQ(progress.snapshot(), (AlbumDownloadProgress{0, 3, 3500, 20}));

    EXPECT_EQ(progress.finish("t3", "t3.media", 500), (AlbumDownloadProgress{1, 3, 3500, 500}));
    // A late notification of a finished track changes nothing.
    EXPECT_FALSE(progress.update("t3", 100, 500));
    EXPECT_EQ(progress.snapshot().receivedBytes, 500);
    EXPECT_EQ(progress.filenames(), (std::map<std::string, std::string>{{"t3", "t3.media"}}));
}

TEST(AlbumDownloadProgressTest, UpdatesArePublishedEvery256KiBOrWhenThePercentChanges) {
    Progress progress(1, {{"t1", 100'000'000}});
    // The first update: percent text "0%" differs from none published yet.
    EXPECT_TRUE(progress.update("t1", 1, std::nullopt));
    EXPECT_FALSE(progress.update("t1", 200'000, std::nullopt));
    EXPECT_TRUE(progress.update("t1", 262'145, std::nullopt));     // 256 KiB since the last published value
    EXPECT_FALSE(progress.update("t1", 400'000, std::nullopt));
    EXPECT_TRUE(progress.update("t1", 500'000, std::nullopt));     // "0%" -> "1%"
    EXPECT_FALSE(progress.update("t1", 600'000, std::nullopt));
}

TEST(AlbumDownloadProgressTest, FirstErrorWins) {
    Progress progress(2, {});
    progress.recordError(std::make_exception_ptr(AlbumOfflineDownloaderError::incompleteBody()));
    progress.recordError(std::make_exception_ptr(AlbumOfflineDownloaderError::emptyFile()));
    try {
        std::rethrow_exception(progress.firstError());
    } catch (const AlbumOfflineDownloaderError& error) {
        EXPECT_EQ(error.errorCase(), AlbumOfflineDownloaderError::Case::incompleteBody);
    }
}

TEST(ContentRangeTest, ParsesOnlyWellFormedByteRanges) {
    struct Row {
        const char* name;
        std::optional<std::string> header;
        std::optional<http::HttpContentRange> range;
    };
    const std::vector<Row> rows = {
        {"absent", std::nullopt, std::nullopt},
        {"plain", "bytes 100-199/200", http::HttpContentRange{100, 199, 200}},
        {"unit in capitals", "Bytes 0-0/1", http::HttpContentRange{0, 0, 1}},
        {"extra spaces", "  bytes   5-9/10 ", http::HttpContentRange{5, 9, 10}},
        {"unknown total", "bytes 100-199/*", http::HttpContentRange{100, 199, std::nullopt}},
        {"total not a number", "bytes 100-199/abc", http::HttpContentRange{100, 199, std::nullopt}},
        {"equals sign", "bytes=100-199/200", std::nullopt},
        {"other unit", "items 1-2/3", std::nullopt},
        {"end before start", "bytes 200-100/300", std::nullopt},
        {"no end", "bytes 100-/200", std::nullopt},
        {"no total", "bytes 100-199", std::nullopt},
        {"unsatisfied form", "bytes */200", std::nullopt},
        {"three words", "bytes 1-2/3 x", std::nullopt},
        {"not numbers", "bytes a-b/3", std::nullopt},
        {"overflow", "bytes 0-99999999999999999999/3", std::nullopt},
        {"end at the 64-bit limit", "bytes 0-9223372036854775807/*", std::nullopt},
        {"large", "bytes 4294967296-4294967297/4294967298", http::HttpContentRange{4294967296, 4294967297, 4294967298}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(http::HttpContentRange::parse(row.header), row.range);
    }
}

TEST(ContentRangeTest, AnnouncedLengthAndValidator) {
    http::HttpResponse response;
    EXPECT_EQ(expectedContentLength(response), std::nullopt);
    EXPECT_EQ(responseValidator(response), std::nullopt);
    response.headers = {{"content-length", "+42"}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}};
    EXPECT_EQ(expectedContentLength(response), 42);
    EXPECT_EQ(responseValidator(response), "Tue, 15 Dec 2026 10:00:00 GMT");
    response.headers = {{"Content-Length", "0"}, {"ETag", "\"abc\""}, {"Last-Modified", "x"}};
    EXPECT_EQ(expectedContentLength(response), std::nullopt);
    EXPECT_EQ(responseValidator(response), "\"abc\"");
    response.headers = {{"Content-Length", "-5"}, {"ETag", ""}, {"Last-Modified", "x"}};
    EXPECT_EQ(expectedContentLength(response), std::nullopt);
    EXPECT_EQ(responseValidator(response), "x");
}

}  // namespace
}  // namespace nadrel
