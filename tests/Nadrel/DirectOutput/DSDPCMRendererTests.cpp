#include "Nadrel/DirectOutput/DSDPCMRenderer.hpp"
#include "tests/Support/ManualExecutor.hpp"
#include "Platform/Concurrency/TaskPool.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "tests/Nadrel/DirectOutput/DSDSourceTestSupport.hpp"
#include "tests/Nadrel/DirectOutput/ExclusiveTestSupport.hpp"
#include "tests/Support/SkipOrFail.hpp"
#include "tests/Support/TestWaiting.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

namespace nadrel {
namespace {

std::uint32_t dsdWavField(const std::vector<std::uint8_t>& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<std::uint32_t>(bytes[at + static_cast<std::size_t>(i)]) << (8 * i);
    return value;
}

/// Standard output of a command built from fixed text and temp paths.
std::string dsdCommandOutput(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
    if (!pipe) return out;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
    return out;
}

std::vector<std::filesystem::path> dsdFolderEntries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::exists(folder)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
    return out;
}

TEST(DSDPCMRendererTest, HeaderFields) {
    struct Row {
        const char* name;
        std::uint32_t rate;
        std::int64_t channels;
        std::uint64_t dataBytes;
        std::uint32_t riff, wavChannels, byteRate, align, data;
    };
    const Row rows[] = {
        {"stereo 88.2 kHz", 88200, 2, 1000, 1036, 2, 352800, 4, 1000},
        {"mono", 44100, 1, 10, 46, 1, 88200, 2, 10},
        {"no channels", 44100, 0, 0, 36, 1, 88200, 2, 0},
        {"sizes capped", 44100, 2, 5'000'000'000ull, 4294967295u, 2, 176400, 4, 4294967295u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto header = DSDPCMRenderer::wavHeader(row.rate, row.channels, row.dataBytes);
        ASSERT_EQ(header.size(), 44u);
        EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(header.begin() + 8, header.begin() + 16), "WAVEfmt ");
        EXPECT_EQ(std::string(header.begin() + 36, header.begin() + 40), "data");
        EXPECT_EQ(dsdWavField(header, 4, 4), row.riff);
        EXPECT_EQ(dsdWavField(header, 16, 4), 16u);
        EXPECT_EQ(dsdWavField(header, 20, 2), 1u);
        EXPECT_EQ(dsdWavField(header, 22, 2), row.wavChannels);
        EXPECT_EQ(dsdWavField(header, 24, 4), row.rate);
        EXPECT_EQ(dsdWavField(header, 28, 4), row.byteRate);
        EXPECT_EQ(dsdWavField(header, 32, 2), row.align);
        EXPECT_EQ(dsdWavField(header, 34, 2), 16u);
        EXPECT_EQ(dsdWavField(header, 40, 4), row.data);
    }
}

class DSDPCMRendererCacheTest : public ::testing::Test {
protected:
    /// Runs renderedWAV and drains the main thread until it completes.
    std::pair<std::optional<std::filesystem::path>, std::exception_ptr> rendered(const std::filesystem::path& source,
                                                                                const std::string& key) {
        std::optional<std::pair<std::optional<std::filesystem::path>, std::exception_ptr>> result;
        renderer.renderedWAV(source, key, [&](auto wav, std::exception_ptr error) { result.emplace(wav, error); });
        EXPECT_TRUE(testing::waitUntil([&] {
            main.drain();
            return result.has_value();
        }));
        return result.value_or(std::pair<std::optional<std::filesystem::path>, std::exception_ptr>{});
    }

    testing::TempFolder folder;
    ManualExecutor main;
    TaskPool worker{2};
    DSDPCMRenderer renderer{worker, main, folder / "cache" / "DSDPCM"};
};

TEST_F(DSDPCMRendererCacheTest, RendersOnceToAWavFileThatToolsRead) {
    const auto dsf = folder / "track.dsf";
    testing::writeDSDFixture(dsf, 2'822'400, 1.0);
    const auto [wav, error] = rendered(dsf, "server-1/track-7");
    ASSERT_FALSE(error);
    ASSERT_TRUE(wav);
    EXPECT_EQ(*wav, folder / "cache" / "DSDPCM" /
                        ("server-1_track-7@" + DSDPCMRenderer::copyFingerprint(dsf) + ".wav"));
    EXPECT_EQ(dsdFolderEntries(folder / "cache" / "DSDPCM"), std::vector<std::filesystem::path>{wav->filename()})
        << "no temporary file is left behind";

    // The data is the decoder's 16-bit output, under a header with its size.
    std::vector<std::uint8_t> pcm;
    sorvan::SVCoreDSDPCMDecoder::decodePCM16(dsf, std::nullopt, std::nullopt, {},
                                             [&](std::span<const std::uint8_t> chunk) { pcm.insert(pcm.end(), chunk.begin(), chunk.end()); });
    const auto bytes = testing::readBytes(*wav);
    ASSERT_EQ(bytes.size(), 44 + pcm.size());
    EXPECT_EQ(dsdWavField(bytes, 40, 4), pcm.size());
    EXPECT_EQ(dsdWavField(bytes, 4, 4), pcm.size() + 36);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), bytes.begin() + 44));

    // What the tools read from it.
    if (!testing::run("sox --version") || !testing::run("ffprobe -version")) {
        NADREL_SKIP_OR_FAIL() << "sox or ffprobe is not installed";
    }
    EXPECT_EQ(dsdCommandOutput("sox --i -r '" + wav->string() + "'"), "44100\n");
    EXPECT_EQ(dsdCommandOutput("sox --i -c '" + wav->string() + "'"), "2\n");
    EXPECT_EQ(dsdCommandOutput("sox --i -b '" + wav->string() + "'"), "16\n");
    EXPECT_EQ(dsdCommandOutput("sox --i -s '" + wav->string() + "'"), "44100\n");
    EXPECT_EQ(dsdCommandOutput("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                               "-of default=nw=1 '" + wav->string() + "'"),
              "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\nduration_ts=44100\n");

    // A second request takes the file without decoding again.
    const auto renders = renderer.renderCount();
    const auto again = rendered(dsf, "server-1/track-7");
    EXPECT_EQ(again.first, wav);
    EXPECT_EQ(renderer.renderCount(), renders);
}

TEST_F(DSDPCMRendererCacheTest, HeaderOnlyFilesRenderAgainAndRequestsForOneKeyShareARender) {
    const auto dsf = folder / "track.dff";
    testing::writeDSDFixture(dsf, 2'822'400, 0.2, true);
    std::filesystem::create_directories(folder / "cache" / "DSDPCM");
    const auto wav = renderer.wavPath("k", DSDPCMRenderer::copyFingerprint(dsf));
    const auto header = DSDPCMRenderer::wavHeader(44100, 2, 0);
    sorvan::testing::writeFile(wav, header);

    int completions = 0;
    for (int i = 0; i < 2; ++i)
        renderer.renderedWAV(dsf, "k", [&](auto path, std::exception_ptr error) {
            EXPECT_FALSE(error);
            EXPECT_EQ(path, wav);
            ++completions;
        });
    ASSERT_TRUE(testing::waitUntil([&] {
        main.drain();
        return completions == 2;
    }));
    EXPECT_EQ(renderer.renderCount(), 1u) << "one render for both requests";
    EXPECT_GT(std::filesystem::file_size(wav), 44u);
}

TEST_F(DSDPCMRendererCacheTest, FailedAndCancelledRendersLeaveNoFile) {
    // Not a DSD file: the parser's error, nothing in the cache.
    const auto bad = folder / "bad.dsf";
    sorvan::testing::writeFile(bad, sorvan::testing::Bytes(200, 0x42));
    const auto [wav, error] = rendered(bad, "bad");
    EXPECT_FALSE(wav);
    EXPECT_THROW(std::rethrow_exception(error), sorvan::SVCoreDSDDecoderError);
    EXPECT_TRUE(dsdFolderEntries(folder / "cache" / "DSDPCM").empty());

    // Cancelled before and while decoding: the temporary file is removed, so
    // no partial rendering can be taken for a finished one later.
    const auto dsf = folder / "long.dsf";
    testing::writeDSDFixture(dsf, 2'822'400, 4.0, false, 1);
    const auto destination = folder / "out" / "long.wav";
    std::filesystem::create_directories(destination.parent_path());
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(DSDPCMRenderer::render(dsf, destination, stopped.get_token()), CancellationError);
    EXPECT_TRUE(dsdFolderEntries(destination.parent_path()).empty());

    std::stop_source stop;
    std::exception_ptr outcome;
    std::thread rendering([&] {
        try {
            DSDPCMRenderer::render(dsf, destination, stop.get_token());
        } catch (...) {
            outcome = std::current_exception();
        }
    });
    // Stop once the partial file holds audio (or the render is already done).
    ASSERT_TRUE(testing::waitUntil([&] {
        for (const auto& name : dsdFolderEntries(destination.parent_path())) {
            std::error_code ignored;
            if (name == "long.wav" || std::filesystem::file_size(destination.parent_path() / name, ignored) > 4096)
                return true;
        }
        return false;
    }));
    stop.request_stop();
    rendering.join();
    if (outcome) {
        EXPECT_THROW(std::rethrow_exception(outcome), CancellationError);
        EXPECT_TRUE(dsdFolderEntries(destination.parent_path()).empty());
    } else {
        // Finished before the stop: then the file is whole.
        EXPECT_GT(std::filesystem::file_size(destination), 44u);
    }
}

}  // namespace
}  // namespace nadrel
