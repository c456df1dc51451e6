// The track download against peers that misbehave: wrong statuses, broken
// ranges, cut bodies and replies that are not HTTP.
#include "Nadrel/Offline/AlbumOfflineDownloader.hpp"
#include "Nadrel/Offline/OfflineDownloadStore.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "OfflineTestSupport.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"
#include "RawReplyServer.hpp"
#include "tests/Support/LoopbackHttpServer.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace nadrel {
namespace {

namespace fs = std::filesystem;
using DownloadError = AlbumOfflineDownloaderError;

// Byte i is 'a' + i % 26, so offset 100 holds 'w' (100 % 26 = 22). bodyOf(100) is therefore a
// prefix of bodyOf(200), and a body joined at a wrong offset generally no longer compares equal to
// the whole.
std::string bodyOf(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

class TrackDownloadPeerTest : public ::testing::Test {
protected:
    using Handler = std::function<void(const http::LoopbackRequest&, http::LoopbackExchange&)>;

    // Members are built in this order and destroyed in reverse. The folder comes first because
    // staging and store take their paths from it, and the downloader follows the three objects it
    // is given. The server stays last so that it is gone before the mutex, handler and request
    // list its callback uses.
    testing::TemporaryFolder folder;
    fs::path staging = folder.path() / "staging";
    OfflineDownloadStore store{folder.path() / "Offline"};
    ResourceScheduler scheduler;
    http::HttpSession session;
    AlbumOfflineDownloader downloader{store, session, scheduler};
    std::mutex mutex;
    Handler handler;
    std::vector<http::LoopbackRequest> requests;
    // The request is recorded and the handler copied under the lock, but the handler runs after
    // the lock is released, so a slow reply does not block answer() or seen(). Recording comes
    // before the reply, so a test whose download has returned finds its request in seen(). A
    // handler must be set before a request arrives, since calling an empty std::function throws.
    http::LoopbackHttpServer server{[this](const http::LoopbackRequest& request, http::LoopbackExchange& exchange) {
        Handler current;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            current = handler;
        }
        current(request, exchange);
    }};

    // entries() iterates this folder, and directory_iterator throws when the folder does not
    // exist.
    void SetUp() override { fs::create_directories(staging); }

    // Takes effect for requests that arrive later; one already being answered keeps the copy it
    // took.
    void answer(Handler next) {
        std::lock_guard lock(mutex);
        handler = std::move(next);
    }
    // Returns a copy taken under the lock, so the caller can read it while the server goes on
    // recording.
    std::vector<http::LoopbackRequest> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
    // An empty origin selects the fixture's loopback server. A test with its own peer passes that
    // peer's origin, and then nothing reaches handler or requests.
    NavidromeClient client(const std::string& origin = "") const {
        return NavidromeClient{origin.empty() ? server.origin() : origin, {"user", "secret"}, {}, "lan", nullptr};
    }
    // Runs one download at index 0 into the shared staging folder. A file staged under the same
    // identifier by an earlier call affects the next one, which is why later steps of a test move
    // on to "t2".
    AlbumOfflineDownloader::StagedTrack download(const std::string& trackID = "t1",
                                                 const std::string& origin = "") {
        return downloader.downloadTrack(0, testing::makeTrack(trackID), staging, client(origin), {});
    }
    void seed(const std::string& name, const std::string& bytes) { files::writeAtomically(staging / name, bytes); }
    // The tests take an empty optional to mean that the file is gone.
    std::optional<std::string> file(const std::string& name) const { return files::readFile(staging / name); }
    /// Names in the staging folder, the transfer's temporary files included.
    std::set<std::string> entries() const {
        // A set makes the comparison independent of directory order, and comparing the whole set
        // also catches a file that should not have been left behind.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(staging)) names.insert(entry.path().filename().string());
        return names;
    }
};

// Gives the case of the downloader's own error. When nothing is thrown, or another exception is,
// the result is nullopt and so differs from the expected case; the other exception is also
// recorded as a failure with its text. The specific handler has to come first, or a general one
// could take its errors.
template <typename F>
std::optional<DownloadError::Case> downloadErrorOf(F&& fn) {
    try {
        fn();
    } catch (const DownloadError& error) {
        return error.errorCase();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another error: " << other.what();
    }
    return std::nullopt;
}

TEST_F(TrackDownloadPeerTest, ErrorStatusesLeaveTheStagedFilesAlone) {
    for (const int status : {404, 500, 304, 302}) {
        SCOPED_TRACE(status);
        // Both files are written again for each status, so a status that damaged them could not
        // affect the next round.
        seed("t1.part", bodyOf(100));
        seed("t1.resume.json", R"({"validator":"\"v1\""})");
        answer([status](const http::LoopbackRequest&, http::LoopbackExchange& exchange) {
            exchange.respond(status, status == 304 ? "" : "nope");  // a 304 has no body
        });
        EXPECT_EQ(downloadErrorOf([&] { download(); }), DownloadError::Case::invalidResponse);
        // Equality also shows that no "t1.media" and no temporary file appeared.
        EXPECT_EQ(entries(), (std::set<std::string>{"t1.part", "t1.resume.json"}));
    }
}

// No HTTP response at all is a failed transfer: the session's error.
TEST_F(TrackDownloadPeerTest, APeerThatDoesNotSpeakHttpFailsTheTransfer) {
    testing::RawReplyServer raw("SSH-2.0-OpenSSH_9.2\r\nnot http at all\r\n\r\n");
    seed("t1.part", bodyOf(100));
    // The error here is HttpError and not the downloader's type, so downloadErrorOf would record
    // it as a failure.
    EXPECT_THROW(download("t1", raw.origin()), http::HttpError);
    EXPECT_EQ(entries(), (std::set<std::string>{"t1.part"}));
}

TEST_F(TrackDownloadPeerTest, ResumedBodiesMustContinueExactlyWhereThePartEnds) {
    // bodyBytes matches what the header announces where it announces a length, so the range itself
    // is what gets rejected. For example "bytes 100-200/200" is sent with 101 bytes (200 - 100 +
    // 1), yet its last position would have to be 199 at most.
    struct Row {
        const char* name;
        std::vector<http::HeaderField> headers;
        std::size_t bodyBytes;
    };
    const std::vector<Row> rows = {
        {"range from zero", {{"Content-Range", "bytes 0-199/200"}}, 200},
        {"no content range", {}, 100},
        {"end not below total", {{"Content-Range", "bytes 100-200/200"}}, 101},
        {"malformed", {{"Content-Range", "bytes=100-199/200"}}, 100},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh capture for each row makes the single expected log line belong to that row
        // alone.
        log::ScopedCapture capture;
        // With 100 bytes already held, offsets 0 to 99 are present and an acceptable reply has to
        // start at 100.
        seed("t1.part", bodyOf(100));
        seed("t1.resume.json", R"({"validator":"\"v1\"","expectedTotalBytes":200})");
        // Capturing row by reference is sound because the download finishes within this round of
        // the loop.
        answer([&row](const http::LoopbackRequest&, http::LoopbackExchange& exchange) {
            exchange.respond(206, bodyOf(row.bodyBytes), row.headers);
        });
        EXPECT_EQ(downloadErrorOf([&] { download(); }), DownloadError::Case::resumeRangeMismatch);
        EXPECT_TRUE(entries().empty());  // both files and the transfer's temporary file are gone
        EXPECT_EQ(capture.sink().linesContaining("resume=rejected reason=range-boundary").size(), 1u);
    }
}

TEST_F(TrackDownloadPeerTest, UnknownTotalEndsTheFileWhereTheRangeEnds) {
    const std::string whole = bodyOf(200);
    // No resume record is seeded, so this also covers resuming a part that has no stored
    // validator.
    seed("t1.part", whole.substr(0, 100));
    answer([&](const http::LoopbackRequest&, http::LoopbackExchange& exchange) {
        exchange.respond(206, whole.substr(100), {{"Content-Range", "bytes 100-199/*"}});
    });
    const auto staged = download();
    EXPECT_EQ(staged.filename, "t1.media");
    // The range ends at offset 199, which gives 199 + 1 = 200 bytes: 100 from the part and 100
    // from the reply.
    EXPECT_EQ(staged.bytes, 200);
    EXPECT_EQ(file("t1.media"), whole);

    // A range body shorter than its range announced fails the size check.
    log::ScopedCapture capture;
    // A new identifier is needed because "t1.media" is now staged and would be returned without a
    // request.
    seed("t2.part", whole.substr(0, 100));
    answer([&](const http::LoopbackRequest&, http::LoopbackExchange& exchange) {
        // The 100 bytes held plus 50 received make 150, while the range promises 200. The
        // connection is not cut here, so the failure comes from the size check and not from the
        // transport.
        exchange.respond(206, whole.substr(100, 50), {{"Content-Range", "bytes 100-199/*"}});
    });
    EXPECT_EQ(downloadErrorOf([&] { download("t2"); }), DownloadError::Case::incompleteBody);
    // Unlike after a cut connection, the part is dropped, so the next attempt cannot build on it.
    EXPECT_FALSE(file("t2.part"));
    EXPECT_EQ(capture.sink().linesContaining("resume=rejected reason=length-mismatch expected=200 actual=150").size(),
              1u);
}

TEST_F(TrackDownloadPeerTest, ACutBodyFailsWithTheTransportErrorAndKeepsThePart) {
    seed("t1.part", bodyOf(100));
    answer([](const http::LoopbackRequest&, http::LoopbackExchange& exchange) {
        // The headers agree with each other: offsets 100 to 1099 are 1000 bytes and end just below
        // the total of 1100. That leaves the close after 300 bytes as the one reason to fail.
        exchange.beginResponse(206, 1000, {{"Content-Range", "bytes 100-1099/1100"}});
        exchange.sendBodyPart(bodyOf(300));
        exchange.closeConnection();
    });
    // A plain try block is used because the error's code is checked as well as its type.
    try {
        download();
        ADD_FAILURE() << "a cut body was accepted";
    } catch (const http::HttpError& error) {
        EXPECT_EQ(error.code(), http::URLErrorCode::networkConnectionLost);
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"t1.part"}));
    // The 300 bytes that did arrive are not appended; the part still holds its first 100 and can
    // be resumed from there.
    EXPECT_EQ(file("t1.part"), bodyOf(100));
}

TEST_F(TrackDownloadPeerTest, AWholeBodyWhenNoRangeWasAskedAndTheValidatorRules) {
    // A 206 to a request without a range is taken as the whole body.
    seed("t1.resume.json", R"({"validator":"\"old\""})");
    answer([](const http::LoopbackRequest&, http::LoopbackExchange& exchange) {
        exchange.respond(206, bodyOf(50), {{"Content-Range", "bytes 0-49/50"}});
    });
    EXPECT_EQ(download().bytes, 50);
    // No If-Range is ever sent without a Range.
    ASSERT_EQ(seen().size(), 1u);
    // The size assertion above has to stop the test first, since indexing an empty list would be
    // undefined.
    EXPECT_FALSE(seen()[0].header("Range"));
    EXPECT_FALSE(seen()[0].header("If-Range"));
    EXPECT_EQ(seen()[0].path(), "/rest/download.view");
    EXPECT_EQ(seen()[0].query().at("id"), "t1");
    // Without a validator in the reply the old one is kept, with the new size.
    EXPECT_EQ(json::parse(*file("t1.resume.json")), json::parse(R"({"validator":"\"old\"","expectedTotalBytes":50})"));

    // With no validator anywhere the record goes.
    answer([](const http::LoopbackRequest&, http::LoopbackExchange& exchange) { exchange.respond(200, bodyOf(10)); });
    // An unreadable record does not stop the download. It is treated as having no validator, and
    // as the reply brings none either, the file is removed.
    seed("t2.resume.json", "not json");
    EXPECT_EQ(download("t2").bytes, 10);
    EXPECT_FALSE(file("t2.resume.json"));
}

TEST_F(TrackDownloadPeerTest, AStagedMediaFileIsUsedWithoutARequestUnlessEmpty) {
    seed("t1.media", bodyOf(70));
    // No handler has been set at this point, so the result can come from the staged file alone.
    const auto staged = download();
    EXPECT_EQ(staged.bytes, 70);
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(AlbumOfflineDownloader::stagedBytes(staging, "t1"), 70);

    // An empty ".media" left by an older version fails nothing: it is
    // asked for again and replaced by the next good body.
    seed("t2.media", "");
    // A size of 0 is what separates this file from a usable one: the 70 bytes above were returned
    // at once, while this one leads to a request.
    EXPECT_EQ(AlbumOfflineDownloader::stagedBytes(staging, "t2"), 0);
    answer([](const http::LoopbackRequest&, http::LoopbackExchange& exchange) { exchange.respond(200, bodyOf(30)); });
    EXPECT_EQ(download("t2").bytes, 30);
    EXPECT_EQ(file("t2.media"), bodyOf(30));
}

// A server that answers the download with something that cannot be the
// track (nothing at all, or its error reply with status 200) fails the track;
// nothing of the answer is staged, and an earlier part is dropped with it.
TEST_F(TrackDownloadPeerTest, ABodyThatCannotBeATrackFailsTheTrackAndIsNotStaged) {
    log::ScopedCapture capture;
    const std::string subsonicError =
        R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":70,"message":"not found"}}})";
    // reason is a fragment searched for in the log line, so a row can stop at "bytes=" and leave
    // the number open.
    struct Row {
        const char* name;
        std::string body;
        std::vector<http::HeaderField> headers;
        DownloadError::Case error;
        const char* reason;
    };
    // The rows vary the declared type as well as the body. The third puts a byte order mark and
    // white space before the JSON and calls it audio/mpeg, so neither the header nor the first
    // bytes may hide the document.
    const std::vector<Row> rows = {
        {"empty with a length of 0", "", {{"Content-Type", "audio/flac"}}, DownloadError::Case::emptyFile,
         "reason=empty-body index=0 status=200 bytes=0"},
        {"a Subsonic error in JSON", subsonicError, {}, DownloadError::Case::notATrack,
         "reason=document index=0 status=200 bytes="},
        {"the same sent as audio", "\xEF\xBB\xBF\n  " + subsonicError, {{"Content-Type", "audio/mpeg"}},
         DownloadError::Case::notATrack, "reason=document index=0"},
        {"a Subsonic error in XML",
         R"(<?xml version="1.0" encoding="UTF-8"?><subsonic-response status="failed"><error code="70"/></subsonic-response>)",
         {{"Content-Type", "text/xml"}}, DownloadError::Case::notATrack, "reason=document index=0"},
        {"a proxy's sign-in page", "<!DOCTYPE html><html><body>Sign in</body></html>",
         {{"Content-Type", "text/html"}}, DownloadError::Case::notATrack, "reason=document index=0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // One capture spans the whole test, so it is emptied before each row to keep the count
        // below at one.
        capture.sink().clear();
        answer([&row](const http::LoopbackRequest&, http::LoopbackExchange& exchange) {
            exchange.respond(200, row.body, row.headers);
        });
        const Track track = testing::makeTrack("t1", "a1", "s1", 4'812'345);
        EXPECT_EQ(downloadErrorOf([&] { downloader.downloadTrack(0, track, staging, client(), {}); }), row.error);
        EXPECT_TRUE(entries().empty()) << "nothing staged, no temporary file left";
        const auto lines = capture.sink().linesContaining("[offline] transfer=rejected");
        // Has to be an assertion because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(row.reason), std::string::npos) << lines[0];
    }

    // A resumed part whose server now answers with its error reply goes too.
    seed("t1.part", bodyOf(100));
    seed("t1.resume.json", R"({"validator":"\"v1\""})");
    answer([&](const http::LoopbackRequest&, http::LoopbackExchange& exchange) { exchange.respond(200, subsonicError); });
    // The reply is a 200 and not a 206, so it would replace the part instead of continuing it; its
    // content is still checked, and the part and its record are both removed.
    EXPECT_EQ(downloadErrorOf([&] { download(); }), DownloadError::Case::notATrack);
    EXPECT_TRUE(entries().empty());

    // Audio that merely contains such text further on is a track.
    const std::string flac = "fLaC" + std::string(60, '\0') + subsonicError;
    answer([&](const http::LoopbackRequest&, http::LoopbackExchange& exchange) { exchange.respond(200, flac); });
    // The error text starts at offset 64 here, after 4 bytes of "fLaC" and 60 zero bytes, so a
    // check that searched the whole body for it would wrongly reject this track.
    EXPECT_EQ(download().bytes, static_cast<std::int64_t>(flac.size()));
}

TEST_F(TrackDownloadPeerTest, TrackIdentifiersNeverLeaveTheStagingFolder) {
    answer([](const http::LoopbackRequest&, http::LoopbackExchange& exchange) { exchange.respond(200, bodyOf(20)); });
    const auto staged = download("../../escape");
    // Each slash becomes %2F and the leading dot %2E, so the identifier turns into a single file
    // name with no path separators. The other dots stay as they are.
    EXPECT_EQ(staged.filename, "%2E.%2F..%2Fescape.media");
    EXPECT_EQ(entries(), (std::set<std::string>{"%2E.%2F..%2Fescape.media"}));
    EXPECT_FALSE(fs::exists(folder.path() / "escape.media"));
    // The escaping applies to the file name; the server is still asked for the identifier as
    // given.
    EXPECT_EQ(seen().back().query().at("id"), "../../escape");
}

TEST_F(TrackDownloadPeerTest, VerboseLinesOnlyWhenAskedFor) {
    auto settings = std::make_shared<MemorySettings>();
    // This replaces the default settings for the whole process, so the last line of the test has
    // to put them back. The checks in between use EXPECT, which lets a failed one still reach that
    // line.
    setDefaultSettings(settings);
    log::ScopedCapture capture;
    answer([](const http::LoopbackRequest&, http::LoopbackExchange& exchange) { exchange.respond(200, bodyOf(20)); });
    download("t1");
    EXPECT_TRUE(capture.sink().linesContaining("track=").empty());
    // The downloader already exists, so the switch has to be read when a track is downloaded and
    // not when the downloader is built.
    settings->set("nadrel.diagnostics.verbose", true);
    downloader.downloadTrack(4, testing::makeTrack("t2"), staging, client(), {});
    // The same identifier again: "t2.media" is staged by the call before, so this one reports an
    // existing file. The different index tells the two lines apart.
    downloader.downloadTrack(5, testing::makeTrack("t2"), staging, client(), {});
    EXPECT_EQ(capture.sink().linesContaining("track="),
              (std::vector<std::string>{"[offline] track=committed-to-staging index=4", "[offline] track=existing index=5"}));
    setDefaultSettings(nullptr);
}

}  // namespace
}  // namespace nadrel
