// The WAV renderings of downloaded DSD copies, as the view model makes and
// drops them with the program's DSD factory: a copy downloaded again is
// heard as it now is, removing a download removes its renderings, and a
// copy whose header is hostile fails in sight with the parser's error.
#include "tests/Nadrel/ViewModel/ViewModelOfflineTestSupport.hpp"
#include "tests/Nadrel/ViewModel/ViewModelPlayTestSupport.hpp"

#include "Nadrel/ViewModel/DirectOutputDSDSourceFactory.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecodeOptions.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "tests/Nadrel/DirectOutput/DSDSourceTestSupport.hpp"

#include <algorithm>
#include <fstream>

namespace nadrel::testing {
namespace {

constexpr std::int64_t kDSD64 = 2'822'400;

class ViewModelDSDRenderingsTest : public ViewModelPlayFixture {
protected:
    void SetUp() override {
        ViewModelPlayFixture::SetUp();
        vm->setDSDSourceFactory(renderings);
    }

    /// A stereo DSD64 DSF file of a tone lasting `seconds`.
    static sorvan::testing::Bytes dsf(double seconds, double hertz = 1000.0) {
        const auto samples = static_cast<std::uint64_t>(seconds * kDSD64) / 8 * 8;
        return sorvan::testing::makeDsf(sorvan::testing::sineChannels(2, kDSD64, samples, hertz), samples);
    }

    /// Commits a download of the album whose track files hold these bytes.
    void download(const Album& value, const std::vector<std::pair<Track, sorvan::testing::Bytes>>& copies) {
        const auto staging = offlineStore->beginStaging(value.id, value.serverID);
        std::map<std::string, std::string> files;
        std::vector<Track> tracks;
        for (const auto& [t, bytes] : copies) {
            sorvan::testing::writeFile(staging / (t.id + ".media"), bytes);
            files[t.id] = t.id + ".media";
            tracks.push_back(t);
        }
        offlineStore->setState(value.id, value.serverID, OfflineDownloadStore::State::verifying);
        offlineStore->commit(value.id, value.serverID, files, value, tracks, std::nullopt);
    }

    std::optional<std::filesystem::path> offlineFile(const Track& t) {
        std::optional<std::optional<std::filesystem::path>> answer;
        vm->playback()->resolveOfflineFile(t, [&](OfflineFileAnswer found) { answer = found.file; });
        EXPECT_TRUE(harness.drainUntil([&] { return answer.has_value(); }));
        return answer ? *answer : std::nullopt;
    }

    /// The 16-bit PCM (after the WAV header) the decoder makes of `bytes`.
    static std::vector<std::uint8_t> pcmOf(const sorvan::testing::Bytes& bytes, const std::filesystem::path& scratch) {
        sorvan::testing::writeFile(scratch, bytes);
        const auto info = sorvan::SVCoreDSDHeaderParser::parse(scratch);
        std::vector<std::uint8_t> pcm;
        sorvan::SVCoreDSDPCMDecoder::decodePCM16(
            scratch, info, sorvan::SVCoreDSDDecodeOptions::automatic(info, DSDPCMRenderer::kFlushFrameCount), {},
            [&](std::span<const std::uint8_t> chunk) { pcm.insert(pcm.end(), chunk.begin(), chunk.end()); });
        return pcm;
    }
    static std::vector<std::uint8_t> pcmIn(const std::filesystem::path& wav) {
        std::ifstream in(wav, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.size() < DSDPCMRenderer::kHeaderBytes) return {};
        return {bytes.begin() + DSDPCMRenderer::kHeaderBytes, bytes.end()};
    }

    std::vector<std::string> renderingFiles() const {
        std::vector<std::string> names;
        std::error_code error;
        for (std::filesystem::directory_iterator it(renderings->cacheFolder(), error), end; !error && it != end;
             it.increment(error))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<DirectOutputDSDSourceFactory> renderings =
        std::make_shared<DirectOutputDSDSourceFactory>(harness.main, harness.folder / "DSDPCM");
};

// The server's file changed under the same song id; the user removed the
// download and downloaded the album again.
TEST_F(ViewModelDSDRenderingsTest, ADownloadMadeAgainIsHeardAsItNowIsAndRemovalTakesItsRenderings) {
    connect();
    const Album a = album("al-3/dsd");
    seed({a});
    const Track first = track("6a0c2e4f-1b3d-4f5a-8c7e-9d0b1a2c3e4f", a.id, 1, "dsf");
    const Track second = track("6a0c2e4f-1b3d-4f5a-8c7e-9d0b1a2c3e50", a.id, 2, "dsf");
    const auto oldCopy = dsf(0.1);
    download(a, {{first, oldCopy}, {second, oldCopy}});
    const auto oldWav = offlineFile(first);
    ASSERT_TRUE(oldWav);
    EXPECT_EQ(pcmIn(*oldWav), pcmOf(oldCopy, harness.folder / "old.dsf"));
    ASSERT_TRUE(offlineFile(second));
    EXPECT_EQ(renderingFiles().size(), 2u);

    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->removeOffline(a, done); }));
    EXPECT_FALSE(vm->errorMessage());
    EXPECT_TRUE(renderingFiles().empty()) << "the removed download's renderings are gone";

    const auto newCopy = dsf(0.15, 1500.0);
    download(a, {{first, newCopy}, {second, newCopy}});
    const auto newWav = offlineFile(first);
    ASSERT_TRUE(newWav);
    EXPECT_EQ(pcmIn(*newWav), pcmOf(newCopy, harness.folder / "new.dsf")) << "the new copy is heard";

    // Removing every download takes every rendering, of every server.
    const Album other = album("al-9", "http://127.0.0.1:4533");
    Track elsewhere = track("0f9e8d7c-6b5a-4c3d-8e1f-2a3b4c5d6e7f", other.id, 1, "dsf");
    elsewhere.serverID = other.serverID;
    download(other, {{elsewhere, oldCopy}});
    ASSERT_TRUE(renderings->renderedWAV(*offlineStore->localFileURL(other.id, elsewhere.id, other.serverID),
                                        dsdRenderingID(other.serverID, elsewhere.id))
                    .has_filename());
    EXPECT_EQ(renderingFiles().size(), 2u);
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->removeAllOffline(done); }));
    EXPECT_TRUE(renderingFiles().empty());
}

// A downloaded copy that says its rate is 1 Hz is refused by the parser:
// the start fails where the user sees it, and the log names the cause.
TEST_F(ViewModelDSDRenderingsTest, AHostileHeaderFailsTheStartInSight) {
    connect();
    const Album a = album("al-4");
    seed({a});
    const Track hostile = track("1d2c3b4a-5f6e-4a7b-8c9d-0e1f2a3b4c5d", a.id, 1, "dsf");
    auto bytes = dsf(0.1);
    sorvan::testing::setLE(bytes, 28 + 12 + 16, 1, 4);
    download(a, {{hostile, bytes}});
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm->playAlbum(hostile, a, done); }));
    EXPECT_EQ(vm->nowPlayingText(), "Playback failed");
    ASSERT_TRUE(vm->errorMessage());
    EXPECT_EQ(vm->errorMessage()->diagnosticCode, "playbackFailed");
    EXPECT_EQ(vm->playback()->session().snapshot().state, PlaybackSession::State::failed);
    EXPECT_TRUE(harness.standardBackend->loadedFiles.empty()) << "nothing was played";
    EXPECT_EQ(harness
                  .linesWith("track=" + hostile.id +
                             " format=dsd route=pcm state=failed reason=Unsupported DSD sample rate: 1 Hz")
                  .size(),
              1u);
    EXPECT_TRUE(renderingFiles().empty());
}

// A download past the storage limit evicts older albums; their renderings
// go with them, the new album's stay.
class ViewModelDSDEvictionTest : public ViewModelOfflineFixture {};

TEST_F(ViewModelDSDEvictionTest, EvictedAlbumsTakeTheirRenderings) {
    const auto samples = static_cast<std::uint64_t>(0.05 * kDSD64) / 8 * 8;
    const auto bytes = sorvan::testing::makeDsf(sorvan::testing::sineChannels(2, kDSD64, samples), samples);
    commitOffline(offlineAlbum("old", "Old Album"), std::string(bytes.begin(), bytes.end()));
    auto renderings = std::make_shared<DirectOutputDSDSourceFactory>(harness.main, harness.folder / "DSDPCM");
    const auto source = store->localFileURL("old", "t", "s1");
    ASSERT_TRUE(source);
    const auto evicted = renderings->renderedWAV(*source, dsdRenderingID("s1", "t"));
    const auto kept = renderings->renderedWAV(*source, dsdRenderingID("s1", "t1"));  // a track of the new album

    auto& vm = make();
    vm.setDSDSourceFactory(renderings);
    connect();
    const Album album = offlineAlbum("a1", "Blue Train");
    startedAlbums = {album};
    trackBodies = {{"t1", "seven!!"}};
    ViewModelOfflineTestAccess::setDetailTracks(vm, {offlineTrack("t1", "a1", 7)});
    ViewModelOfflineTestAccess::setStorageLimit(vm, 1);
    vm.downloadSelectedAlbum(album);
    ASSERT_TRUE(drainUntil([&] {
        return !vm.isDownloading(album) && blockingInFlight == 0 && !harness.linesWith("evictedAlbums=1").empty();
    }));
    EXPECT_FALSE(std::filesystem::exists(evicted)) << "the evicted album's rendering is gone";
    EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace nadrel::testing
