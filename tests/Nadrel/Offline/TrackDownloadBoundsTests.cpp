// Track transfers are bounded: a peer that never stops sending cannot fill
// the disk, and one that trickles cannot hold a download for ever. Each
// fails its track with a clear error and leaves the album resumable.
#include "Nadrel/Offline/AlbumOfflineDownloader.hpp"
#include "Nadrel/Offline/OfflineDownloadStore.hpp"
#include "Nadrel/Scheduling/ResourceScheduler.hpp"
#include "OfflineTestSupport.hpp"
#include "Platform/Http/HttpError.hpp"
#include "Platform/Log/LogSink.hpp"
#include "RawReplyServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace nadrel {
namespace {

namespace fs = std::filesystem;
using DownloadError = AlbumOfflineDownloaderError;
using Connection = testing::RawReplyServer::Connection;

constexpr std::int64_t kMiB = 1024 * 1024;

std::string bodyOf(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

/// Sends 64 KiB pieces until the client goes away.
void sendForever(Connection& connection) {
    const std::string piece = bodyOf(64 * 1024);
    while (connection.send(piece)) {
    }
}

std::int64_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
    return 0;
}

/// Samples the staging folder's bytes (every file, temporary ones included)
/// and the process's resident memory while a transfer runs.
class UsageWatch {
public:
    explicit UsageWatch(fs::path folder) : folder_(std::move(folder)), startResident_(residentBytes()) {
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    std::int64_t peakDiskBytes() {
        stop();
        return peakDisk_;
    }
    std::int64_t residentGrowth() {
        stop();
        return peakResident_ - startResident_;
    }

private:
    void stop() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
            sample();
        }
    }
    void sample() {
        std::int64_t total = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder_, error)) {
            std::error_code sizeError;
            const auto size = entry.file_size(sizeError);
            if (!sizeError) total += static_cast<std::int64_t>(size);
        }
        peakDisk_ = std::max(peakDisk_, total);
        peakResident_ = std::max(peakResident_, residentBytes());
    }

    fs::path folder_;
    std::int64_t startResident_;
    std::int64_t peakDisk_ = 0;
    std::int64_t peakResident_ = 0;
    std::jthread thread_;
};

class TrackDownloadBoundsTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    fs::path staging = folder.path() / "staging";
    OfflineDownloadStore store{folder.path() / "Offline"};
    ResourceScheduler scheduler;
    http::HttpSession session;

    /// Small bounds so the table runs in seconds: 256 KiB of margin, a
    /// 64 MiB ceiling for tracks of unknown size, and at least 1 KiB/s over
    /// any second.
    static AlbumOfflineDownloader::TransferLimits testLimits() {
        AlbumOfflineDownloader::TransferLimits limits;
        limits.marginBytes = 256 * 1024;
        limits.unknownSizeCeilingBytes = 64 * kMiB;
        limits.lowSpeedBytesPerSecond = 1024;
        limits.lowSpeedSeconds = 1.0;
        return limits;
    }
    AlbumOfflineDownloader downloader{store, session, scheduler, testLimits()};

    void SetUp() override { fs::create_directories(staging); }

    static NavidromeClient client(const testing::RawReplyServer& peer) {
        return NavidromeClient{peer.origin(), {"user", "secret"}, {}, "lan", nullptr};
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(staging)) names.insert(entry.path().filename().string());
        return names;
    }
};

TEST(TrackBoundTest, DeclaredSizePlusMarginElseTheCeilingNeverAboveTheAbsoluteOne) {
    const AlbumOfflineDownloader::TransferLimits limits;  // the program's own
    EXPECT_EQ(AlbumOfflineDownloader::trackBound(limits, 40 * kMiB), 40 * kMiB + 10 * kMiB + 16 * kMiB);
    EXPECT_EQ(AlbumOfflineDownloader::trackBound(limits, std::nullopt), 8192 * kMiB);
    EXPECT_EQ(AlbumOfflineDownloader::trackBound(limits, 0), 8192 * kMiB);
    EXPECT_EQ(AlbumOfflineDownloader::trackBound(limits, INT64_MAX), 64 * 1024 * kMiB) << "no overflow";
    AlbumOfflineDownloader::TransferLimits unbounded;
    unbounded.absoluteCeilingBytes = INT64_MAX;
    unbounded.marginBytes = INT64_MAX;
    EXPECT_EQ(AlbumOfflineDownloader::trackBound(unbounded, INT64_MAX / 2), INT64_MAX) << "no overflow";
    EXPECT_EQ(AlbumOfflineDownloader::trackBound(unbounded, INT64_MAX), INT64_MAX);
    EXPECT_EQ(limits.lowSpeedBytesPerSecond, 1024);
    EXPECT_EQ(limits.lowSpeedSeconds, 30.0);
}

// The peer table. Disk use never goes above the track's bound and memory
// stays flat (the body streams through a fixed buffer); a failed track
// leaves no file behind but what it had before.
TEST_F(TrackDownloadBoundsTest, EveryPeerEndsAsStatedWithinTheBound) {
    using Writer = testing::RawReplyServer::Writer;
    enum class Outcome { staged, tooLarge, tooSlow };
    struct Row {
        const char* name;
        std::optional<std::int64_t> declared;
        std::optional<std::string> seededPart;
        Writer peer;
        Outcome outcome;
        std::int64_t stagedBytes = 0;
    };
    const std::int64_t declared = kMiB;
    const std::vector<Row> rows = {
        {"endless body without a length", declared, std::nullopt,
         [](const std::string&, Connection& c) {
             if (c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) sendForever(c);
         },
         Outcome::tooLarge},
        {"endless body without a length, no size declared", std::nullopt, std::nullopt,
         [](const std::string&, Connection& c) {
             if (c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) sendForever(c);
         },
         Outcome::tooLarge},
        {"endless body after a stated length", declared, std::nullopt,
         [](const std::string&, Connection& c) {
             if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n")) sendForever(c);
         },
         Outcome::staged, 300000},
        {"a length of 2^62 with 1 MB sent", declared, std::nullopt,
         [](const std::string&, Connection& c) {
             if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 4611686018427387904\r\n\r\n")) c.send(bodyOf(1000000));
         },
         Outcome::tooLarge},
        {"a length of 2^62, no size declared", std::nullopt, std::nullopt,
         [](const std::string&, Connection& c) {
             if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 4611686018427387904\r\n\r\n")) c.send(bodyOf(1000000));
         },
         Outcome::tooLarge},
        {"a resumed part answered with an endless range", declared, bodyOf(100000),
         [](const std::string&, Connection& c) {
             if (c.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100000-4611686018427387903/"
                        "4611686018427387904\r\n\r\n"))
                 sendForever(c);
         },
         Outcome::tooLarge},
        {"a range that runs to the 64-bit limit", declared, std::nullopt,
         [](const std::string&, Connection& c) {
             if (c.send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9223372036854775807/*\r\n\r\n"))
                 sendForever(c);
         },
         Outcome::tooLarge},
        {"a drip of a byte every half second", declared, std::nullopt,
         [](const std::string&, Connection& c) {
             if (!c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
             while (c.send("x") && c.pause(std::chrono::milliseconds(500))) {
             }
         },
         Outcome::tooSlow},
        {"a normal body", declared, std::nullopt,
         [](const std::string&, Connection& c) {
             if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nETag: \"v1\"\r\n\r\n")) c.send(bodyOf(1048576));
         },
         Outcome::staged, 1048576},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(staging);
        fs::create_directories(staging);
        if (row.seededPart) files::writeAtomically(staging / "t1.part", *row.seededPart);
        testing::RawReplyServer peer(row.peer);
        const auto bound = AlbumOfflineDownloader::trackBound(testLimits(), row.declared);
        UsageWatch watch(staging);
        const auto started = std::chrono::steady_clock::now();
        std::optional<AlbumOfflineDownloader::StagedTrack> staged;
        std::optional<DownloadError::Case> downloadError;
        std::optional<http::URLErrorCode> transportError;
        try {
            staged = downloader.downloadTrack(0, testing::makeTrack("t1", "a1", "s1", row.declared), staging,
                                              client(peer), {});
        } catch (const DownloadError& error) {
            downloadError = error.errorCase();
        } catch (const http::HttpError& error) {
            transportError = error.code();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LE(watch.peakDiskBytes(), bound);
        EXPECT_LT(watch.residentGrowth(), 16 * kMiB);
        switch (row.outcome) {
            case Outcome::staged:
                ASSERT_TRUE(staged);
                EXPECT_EQ(staged->bytes, row.stagedBytes);
                EXPECT_EQ(fs::file_size(staging / "t1.media"), static_cast<std::uintmax_t>(row.stagedBytes));
                break;
            case Outcome::tooLarge:
                EXPECT_EQ(downloadError, DownloadError::Case::bodyTooLarge);
                EXPECT_TRUE(entries().empty()) << "the partial file is removed";
                break;
            case Outcome::tooSlow:
                EXPECT_EQ(transportError, http::URLErrorCode::timedOut);
                EXPECT_LT(seconds, 10.0) << "ended by the low speed, not the 30 s idle time-out";
                EXPECT_TRUE(entries().empty());
                break;
        }
    }
}

// A track past its bound fails the job with the clear error; the album's
// other tracks stay staged and the next job resumes with only that track.
TEST_F(TrackDownloadBoundsTest, AnOversizedTrackLeavesTheAlbumResumable) {
    std::atomic<bool> endless{true};
    testing::RawReplyServer peer([&](const std::string& request, Connection& c) {
        const bool second = request.find("id=t2") != std::string::npos;
        if (second && endless) {
            if (c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) sendForever(c);
            return;
        }
        const std::string body = bodyOf(second ? 2000 : 1000);
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    const auto album = testing::makeAlbum("a1");
    const std::vector<Track> tracks = {testing::makeTrack("t1", "a1", "s1", 1000),
                                       testing::makeTrack("t2", "a1", "s1", 2000)};
    log::ScopedCapture capture;
    try {
        downloader.download(album, tracks, client(peer), std::nullopt, {});
        ADD_FAILURE() << "an endless track was accepted";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::bodyTooLarge);
        EXPECT_STREQ(error.what(), "The server sent more data for the track than its size allows.");
    }
    EXPECT_EQ(capture.sink().linesContaining("transfer=rejected reason=too-large index=1 bound=").size(), 1u);
    EXPECT_EQ(store.states("s1").at("a1"), OfflineDownloadStore::State::downloading);
    const auto albumStaging = *store.stagingDirectory("a1", "s1");
    EXPECT_TRUE(fs::exists(albumStaging / "t1.media"));
    EXPECT_FALSE(fs::exists(albumStaging / "t2.part"));

    endless = false;
    downloader.download(album, tracks, client(peer), std::nullopt, {});
    EXPECT_EQ(store.states("s1").at("a1"), OfflineDownloadStore::State::available);
    EXPECT_EQ(files::readFile(*store.localFileURL("a1", "t2", "s1")), bodyOf(2000));
}

}  // namespace
}  // namespace nadrel
