#include "Nadrel/DirectOutput/ExclusivePCMError.hpp"
#include "Nadrel/ViewModel/DirectOutputDSDSourceFactory.hpp"
#include "tests/Support/ManualExecutor.hpp"
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"
#include "tests/Nadrel/DirectOutput/DSDSourceTestSupport.hpp"
#include "tests/Support/TempFolder.hpp"
#include "tests/Support/TestWaiting.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecodeOptions.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace nadrel {
namespace {

class DirectOutputDSDFactoryTest : public ::testing::Test {
protected:
    static std::vector<std::string> entriesOf(const std::filesystem::path& directory) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> cacheEntries() const { return entriesOf(factory.cacheFolder()); }

    static std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    /// The WAV file the decoder's 16-bit output of `dsd` makes.
    static std::vector<std::uint8_t> pcmOf(const std::filesystem::path& dsd) {
        const auto info = sorvan::SVCoreDSDHeaderParser::parse(dsd);
        const auto options = sorvan::SVCoreDSDDecodeOptions::automatic(info, DSDPCMRenderer::kFlushFrameCount);
        std::vector<std::uint8_t> pcm;
        sorvan::SVCoreDSDPCMDecoder::decodePCM16(
            dsd, info, options, {}, [&](std::span<const std::uint8_t> chunk) { pcm.insert(pcm.end(), chunk.begin(), chunk.end()); });
        auto out = DSDPCMRenderer::wavHeader(static_cast<std::uint32_t>(options.outputSampleRate), info.channels,
                                             pcm.size());
        out.insert(out.end(), pcm.begin(), pcm.end());
        return out;
    }

    /// Waits until the file clock has moved past `file`'s access time, so
    /// the next play is told apart from this one (file times advance by the
    /// kernel's tick, not continuously).
    void waitForLaterFileTime(const std::filesystem::path& file) {
        const auto timeOf = [](const std::filesystem::path& path) {
            struct stat facts {};
            ::stat(path.c_str(), &facts);
            return std::pair(facts.st_atim.tv_sec, facts.st_atim.tv_nsec);
        };
        const auto played = timeOf(file);
        const auto clock = folder / "clock";
        ASSERT_TRUE(testing::waitUntil([&] {
            std::ofstream(clock) << "tick";
            DSDPCMRenderer::markPlayed(clock);
            return timeOf(clock) > played;
        }));
    }

    testing::TempFolder folder;
    ManualExecutor main;
    DirectOutputDSDSourceFactory factory{main, folder / "cache"};
};

TEST_F(DirectOutputDSDFactoryTest, RendersOnceAndReusesTheFileForItsKey) {
    testing::writeDSDFixture(folder / "a.dsf", 2'822'400, 0.1);
    const auto first = factory.renderedWAV(folder / "a.dsf", "server/album/track");
    EXPECT_EQ(first.parent_path(), folder / "cache");
    const auto size = std::filesystem::file_size(first);
    EXPECT_GT(size, DSDPCMRenderer::kHeaderBytes);
    const auto written = std::filesystem::last_write_time(first);

    // A second request for the same copy answers the same file unrendered.
    EXPECT_EQ(factory.renderedWAV(folder / "a.dsf", "server/album/track"), first);
    EXPECT_EQ(std::filesystem::last_write_time(first), written);

    // A broken source fails and leaves nothing behind; nor does a source
    // that is gone, whose copy cannot be told.
    std::ofstream(folder / "broken.dsf") << "not a DSD file";
    EXPECT_ANY_THROW(factory.renderedWAV(folder / "broken.dsf", "broken"));
    std::filesystem::remove(folder / "a.dsf");
    EXPECT_THROW(factory.renderedWAV(folder / "a.dsf", "server/album/track"), files::FileError);
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{first.filename().string()});
}

// The user removed a download and downloaded the album again after the
// server's file changed: the new copy has to be heard, not the rendering of
// the old one.
TEST_F(DirectOutputDSDFactoryTest, ARenderingBelongsToTheCopyItWasMadeFrom) {
    const auto copy = folder / "4f1c2b3a-9d8e-4c7b-a6f5-0e1d2c3b4a59.media";
    const std::string id = "http://127.0.0.1:4533-4f1c2b3a-9d8e-4c7b-a6f5-0e1d2c3b4a59";
    testing::writeDSDFixture(copy, 2'822'400, 0.1);
    const auto old = factory.renderedWAV(copy, id);
    const auto oldBytes = bytesOf(old);

    // The new copy: longer, under the same name.
    testing::writeDSDFixture(copy, 2'822'400, 0.15);
    const auto renewed = factory.renderedWAV(copy, id);
    EXPECT_NE(renewed, old);
    EXPECT_EQ(bytesOf(renewed), pcmOf(copy)) << "the rendering is of the new copy";
    EXPECT_NE(bytesOf(renewed), oldBytes);
    EXPECT_EQ(cacheEntries(), std::vector<std::string>{renewed.filename().string()})
        << "the old copy's rendering is gone";

    // A copy of the same size written again is another copy too.
    testing::writeDSDFixture(copy, 2'822'400, 0.15, false, 2);
    std::filesystem::last_write_time(copy, std::filesystem::last_write_time(copy) + std::chrono::seconds(2));
    EXPECT_NE(factory.renderedWAV(copy, id), renewed);
}

TEST_F(DirectOutputDSDFactoryTest, RemovingAKeysRenderingsLeavesOtherKeys) {
    testing::writeDSDFixture(folder / "a.dsf", 2'822'400, 0.05);
    // Keys that share a beginning, and one that looks like a fingerprint.
    const std::vector<std::string> keys{"http://127.0.0.1:4533-t1", "http://127.0.0.1:4533-t1-2",
                                        "http://127.0.0.1:4533-t1@0123456789abcdef"};
    std::vector<std::string> names;
    for (const auto& key : keys) names.push_back(factory.renderedWAV(folder / "a.dsf", key).filename().string());
    std::ofstream(factory.cacheFolder() / "notes.txt") << "not a rendering";
    // A rendering named as earlier versions named them, before copies were told apart.
    std::ofstream(factory.cacheFolder() / "http:__127.0.0.1:4533-t1.wav") << "RIFF";

    factory.removeRenderings(keys[0]);
    std::vector<std::string> left{names[1], names[2], "notes.txt"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(cacheEntries(), left);
    factory.removeRenderings("http://127.0.0.1:4533-absent");
    EXPECT_EQ(cacheEntries(), left);
}

// Past the bound the least recently played renderings go, never the one
// being handed out.
TEST_F(DirectOutputDSDFactoryTest, TheRenderingsStayWithinTheirBoundLeastRecentlyPlayedFirst) {
    testing::writeDSDFixture(folder / "a.dsf", 2'822'400, 0.1);
    const auto probe = DirectOutputDSDSourceFactory(main, folder / "probe").renderedWAV(folder / "a.dsf", "probe");
    const auto size = std::filesystem::file_size(probe);
    // Room for two renderings, not three.
    DirectOutputDSDSourceFactory bounded{main, folder / "bounded", size * 5 / 2};
    const auto play = [&](const std::string& track) {
        const auto wav = bounded.renderedWAV(folder / "a.dsf", "http://127.0.0.1:4533-" + track);
        waitForLaterFileTime(wav);
        return wav.filename().string();
    };
    const auto first = play("t1");
    const auto second = play("t2");
    EXPECT_EQ(play("t1"), first) << "played again, from the cache";
    const auto third = play("t3");
    std::vector<std::string> kept{first, third};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(entriesOf(folder / "bounded"), kept) << "t2 was played least recently";
    EXPECT_FALSE(std::filesystem::exists(folder / "bounded" / second));

    // A rendering larger than the bound alone is still handed out whole.
    DirectOutputDSDSourceFactory tiny{main, folder / "tiny", 1};
    const auto only = tiny.renderedWAV(folder / "a.dsf", "http://127.0.0.1:4533-t1");
    EXPECT_EQ(std::filesystem::file_size(only), size);
    EXPECT_EQ(entriesOf(folder / "tiny"), std::vector<std::string>{only.filename().string()});
}

TEST_F(DirectOutputDSDFactoryTest, MakesADecodingSourceForTheDevice) {
    testing::writeDSDFixture(folder / "b.dsf", 2'822'400, 0.05);
    auto bytes = std::make_shared<sorvan::SVCoreFileByteSource>(folder / "b.dsf");
    const std::vector<double> rates{44100, 88200};
    const sorvan::SVCoreAudioDeviceCapability capability(rates, rates, std::nullopt);
    const auto source = factory.makeDSDSource(bytes, capability, SourceFormatFacts{},
                                              sorvan::SVCorePCMSourceTransport::localFile);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->format().sampleRate, 88200);
    EXPECT_EQ(source->format().channelCount, 2);

    // A device without a usable rate refuses with the exclusive path's error.
    EXPECT_THROW(factory.makeDSDSource(bytes, sorvan::SVCoreAudioDeviceCapability({}, {}, std::nullopt), SourceFormatFacts{},
                                       sorvan::SVCorePCMSourceTransport::localFile),
                 ExclusivePCMError);
}

}  // namespace
}  // namespace nadrel
