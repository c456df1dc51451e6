// DSD files whose header names a rate that is no DSD rate, or whose DFF data
// is DST-compressed, through every source the program opens them with: the
// WAV rendering of a download, Direct Output's source over the stored file,
// and Direct Output's source over HTTP byte ranges from a web server. None
// of them yields audio; each fails with the header parser's error.
#include "Nadrel/ViewModel/DirectOutputDSDSourceFactory.hpp"
#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"
#include "tests/Nadrel/DirectOutput/DSDSourceTestSupport.hpp"
#include "tests/Support/ManualExecutor.hpp"
#include "tests/Support/NginxServer.hpp"
#include "tests/Support/SkipOrFail.hpp"
#include "tests/Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace nadrel {
namespace {

using Bytes = sorvan::testing::Bytes;
using Case = sorvan::SVCoreDSDDecoderError::Case;

constexpr std::int64_t kDSD64 = 2'822'400;

struct Refused {
    const char* name;
    Bytes bytes;
    Case expectedCase;
    const char* expectedText;
};

/// A stereo DSD64 file of a tenth of a second with its rate field set to
/// `rate`, DSF or DFF.
Bytes withRate(bool dff, std::uint64_t rate) {
    const std::uint64_t samples = kDSD64 / 10 / 8 * 8;
    const auto channels = sorvan::testing::sineChannels(2, kDSD64, samples);
    if (dff) {
        Bytes bytes = sorvan::testing::makeDff(channels);
        sorvan::testing::setBE(bytes, 16 + 16 + 12 + 4 + 12, rate, 4);  // the "FS  " data in "PROP"
        return bytes;
    }
    Bytes bytes = sorvan::testing::makeDsf(channels, samples);
    sorvan::testing::setLE(bytes, 28 + 12 + 16, rate, 4);  // the "fmt " sampling frequency
    return bytes;
}

std::vector<Refused> refusedFiles() {
    std::vector<Refused> rows;
    for (const bool dff : {false, true}) {
        rows.push_back({dff ? "dff rate 0" : "dsf rate 0", withRate(dff, 0), Case::missingDataChunk,
                        "DSD data chunk not found"});
        rows.push_back({dff ? "dff rate 1" : "dsf rate 1", withRate(dff, 1), Case::unsupportedSampleRate,
                        "Unsupported DSD sample rate: 1 Hz"});
        rows.push_back({dff ? "dff rate 2^31" : "dsf rate 2^31", withRate(dff, std::uint64_t{1} << 31),
                        Case::unsupportedSampleRate, "Unsupported DSD sample rate: 2147483648 Hz"});
        rows.push_back({dff ? "dff rate 2^32-1" : "dsf rate 2^32-1", withRate(dff, UINT32_MAX),
                        Case::unsupportedSampleRate, "Unsupported DSD sample rate: 4294967295 Hz"});
    }
    const std::uint64_t samples = kDSD64 / 10 / 8 * 8;
    rows.push_back({"dff compressed with DST",
                    sorvan::testing::makeDff(sorvan::testing::sineChannels(2, kDSD64, samples),
                                             {.compressionType = "DST "}),
                    Case::unsupportedCompression, "Unsupported DSD compression: DST"});
    return rows;
}

/// Runs `attempt` and checks that it fails with the row's error.
void expectRefused(const Refused& row, const char* source, const std::function<void()>& attempt) {
    SCOPED_TRACE(source);
    try {
        attempt();
        ADD_FAILURE() << "the file was taken";
    } catch (const sorvan::SVCoreDSDDecoderError& error) {
        EXPECT_EQ(error.kind(), row.expectedCase);
        EXPECT_EQ(error.description(), row.expectedText);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
    }
}

TEST(DSDRefusedHeadersTest, NoSourceTakesAForeignRateOrDSTData) {
    using testing::NginxServer;
    if (!NginxServer::available()) NADREL_SKIP_OR_FAIL() << "nginx is not installed";
    testing::TempFolder folder;
    NginxServer nginx(folder.path(), NginxServer::Options{});
    ManualExecutor main;
    DirectOutputDSDSourceFactory factory{main, folder / "cache"};
    const sorvan::SVCoreAudioDeviceCapability capability{{176'400.0}, {176'400.0}, std::nullopt};

    int index = 0;
    for (const auto& row : refusedFiles()) {
        SCOPED_TRACE(row.name);
        const std::string id = "7e3a9c1b-5d2f-4b8e-a6c4-1f0d9e8b7a6" + std::to_string(index++);
        const auto stored = folder / (id + ".media");
        sorvan::testing::writeFile(stored, row.bytes);

        expectRefused(row, "rendering of the download",
                      [&] { (void)factory.renderedWAV(stored, "http://127.0.0.1:4533-" + id); });
        expectRefused(row, "Direct Output over the download", [&] {
            (void)factory.makeDSDSource(std::make_shared<sorvan::SVCoreFileByteSource>(stored), capability, {},
                                        sorvan::SVCorePCMSourceTransport::localFile);
        });
        expectRefused(row, "Direct Output over byte ranges", [&] {
            auto ranged = factory.openRemoteRange(nginx.url("/" + id + ".media"), {});
            (void)factory.makeDSDSource(ranged, capability, {}, sorvan::SVCorePCMSourceTransport::remoteRange);
        });
    }
    // No rendering, whole or partial, was left behind.
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(folder / "cache", ignored));
}

}  // namespace
}  // namespace nadrel
