#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreDSDHeaderParser.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"
#include "tests/SorvanCore/DSD/ExternalTool.hpp"
#include "tests/SorvanCore/DSD/MemoryByteSource.hpp"
#include "tests/SorvanCore/DSD/TempFolder.hpp"
#include "tests/Support/SkipOrFail.hpp"
#include "tests/Support/TestWaiting.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

namespace sorvan {
namespace {

using testing::Bytes;
using testing::MemoryByteSource;
using Case = SVCoreDSDDecoderError::Case;

SVCoreDSDSourceInfo parseBytes(Bytes bytes) {
    MemoryByteSource source(std::move(bytes));
    return SVCoreDSDHeaderParser::parse(source);
}

/// The error text of parsing, or "ok".
std::string outcome(Bytes bytes) {
    try {
        parseBytes(std::move(bytes));
        return "ok";
    } catch (const SVCoreDSDDecoderError& error) {
        return error.description();
    }
}

Bytes stereoDsf(std::uint64_t samples = 40'000, testing::DsfLayout layout = {}) {
    return testing::makeDsf(testing::sineChannels(2, layout.sampleRate, samples), samples, layout);
}

Bytes stereoDff(std::uint64_t samples = 40'000, testing::DffLayout layout = {}) {
    return testing::makeDff(testing::sineChannels(2, layout.sampleRate, samples), layout);
}

TEST(SVCoreDSDHeaderParser, ReadsAStandardDsf) {
    const auto info = parseBytes(stereoDsf(40'000));
    EXPECT_EQ(info.containerFormat, SVCoreDSDContainerFormat::dsf);
    EXPECT_EQ(info.sampleRate, 2'822'400);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleCount, 40'000u);
    EXPECT_EQ(info.dataOffset, 92u);
    EXPECT_EQ(info.dataLength, 2u * 4096u * 2u);  // 5,000 bytes per channel in two padded blocks
    EXPECT_EQ(info.dsfBlockSize, 4096);
    EXPECT_EQ(info.bitOrder, SVCoreDSDBitOrder::lsbFirst);
    ASSERT_TRUE(info.duration());
    EXPECT_DOUBLE_EQ(*info.duration(), 40'000.0 / 2'822'400.0);
}

TEST(SVCoreDSDHeaderParser, DsfVariants) {
    struct Row {
        const char* name;
        std::function<void(Bytes&)> change;
        std::function<void(const SVCoreDSDSourceInfo&)> check;
    };
    const std::vector<Row> rows = {
        {"eight bits per sample is msbFirst", [](Bytes& b) { testing::setLE(b, 28 + 12 + 20, 8, 4); },
         [](const auto& info) { EXPECT_EQ(info.bitOrder, SVCoreDSDBitOrder::msbFirst); }},
        {"declared count beyond the data is cut to the data",
         [](Bytes& b) { testing::setLE(b, 28 + 12 + 24, 10'000'000, 8); },
         [](const auto& info) { EXPECT_EQ(info.sampleCount, info.dataLength / 2 * 8); }},
        {"block size 0 is absent", [](Bytes& b) { testing::setLE(b, 28 + 12 + 32, 0, 4); },
         [](const auto& info) { EXPECT_FALSE(info.dsfBlockSize); }},
        {"a metadata chunk after the data is skipped",
         [](Bytes& b) {
             testing::putTag(b, "ID3 ");
             testing::putLE(b, 20, 8);
             b.insert(b.end(), 8, 0);
         },
         [](const auto& info) { EXPECT_EQ(info.dataOffset, 92u); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bytes = stereoDsf();
        row.change(bytes);
        row.check(parseBytes(bytes));
    }
}

TEST(SVCoreDSDHeaderParser, ReadsDffWithPaddingAndProperties) {
    testing::DffLayout layout;
    layout.sampleRate = 5'644'800;
    layout.oddCommentBeforeData = true;
    const auto channels = testing::sineChannels(2, layout.sampleRate, 8 * 3001);
    const Bytes bytes = testing::makeDff(channels, layout);
    const auto info = parseBytes(bytes);
    EXPECT_EQ(info.containerFormat, SVCoreDSDContainerFormat::dff);
    EXPECT_EQ(info.sampleRate, 5'644'800);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.dataLength, 6002u);
    EXPECT_EQ(info.sampleCount, 4u * 6002u);
    EXPECT_FALSE(info.dsfBlockSize);
    EXPECT_EQ(info.bitOrder, SVCoreDSDBitOrder::msbFirst);
    EXPECT_EQ(bytes[info.dataOffset], channels[0][0]);
    EXPECT_EQ(bytes[info.dataOffset + 1], channels[1][0]);
    EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(info.dataOffset) - 12,
                          bytes.begin() + static_cast<std::ptrdiff_t>(info.dataOffset) - 8),
              "DSD ");
}

TEST(SVCoreDSDHeaderParser, PropertyChunkIsReadOnlyInItsFirstMebibyte) {
    Bytes prop;
    testing::putTag(prop, "SND ");
    testing::putTag(prop, "FS  ");
    testing::putBE(prop, 4, 8);
    testing::putBE(prop, 2'822'400, 4);
    testing::putTag(prop, "FILL");
    testing::putBE(prop, 1'048'576, 8);
    prop.insert(prop.end(), 1'048'576, 0);
    testing::putTag(prop, "CHNL");
    testing::putBE(prop, 2, 8);
    testing::putBE(prop, 2, 2);
    Bytes file;
    testing::putTag(file, "FRM8");
    testing::putBE(file, 0, 8);
    testing::putTag(file, "DSD ");
    testing::putTag(file, "PROP");
    testing::putBE(file, prop.size(), 8);
    file.insert(file.end(), prop.begin(), prop.end());
    testing::putTag(file, "DSD ");
    testing::putBE(file, 64, 8);
    file.insert(file.end(), 64, 0x69);
    EXPECT_EQ(outcome(file), "DSD data chunk not found");
}

// Damaged and hostile headers: each gets its exact text, nothing crashes,
// and sizes from the file never wrap around into a bogus data range.
TEST(SVCoreDSDHeaderParser, RefusesBadInput) {
    struct Row {
        const char* name;
        std::function<Bytes()> make;
        const char* expected;
    };
    const auto dsf = [](std::function<void(Bytes&)> change) {
        return [change] {
            Bytes bytes = stereoDsf();
            change(bytes);
            return bytes;
        };
    };
    const auto dff = [](std::function<void(Bytes&)> change, testing::DffLayout layout = {}) {
        return [change, layout] {
            Bytes bytes = stereoDff(40'000, layout);
            change(bytes);
            return bytes;
        };
    };
    constexpr std::size_t kDsfData = 80;      // head of the "data" chunk
    constexpr std::size_t kDffProp = 16 + 16;  // head of the "PROP" chunk
    const std::vector<Row> rows = {
        {"15 bytes", [] { return Bytes(15, 'D'); }, "Invalid DSD header"},
        {"16 bytes of RIFF", [] { return Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 'W', 'A', 'V', 'E'}; },
         "Invalid DSD format"},
        {"DFF form type not DSD", dff([](Bytes& b) { b[12] = 'X'; }), "Invalid DSD format"},
        {"DSD chunk size below 28", dsf([](Bytes& b) { testing::setLE(b, 4, 27, 8); }), "Invalid DSD header"},
        {"fmt chunk shorter than 36 bytes", dsf([](Bytes& b) { testing::setLE(b, 28 + 4, 12 + 35, 8); }),
         "Invalid DSD header"},
        {"fmt chunk with only its head", dsf([](Bytes& b) { testing::setLE(b, 28 + 4, 12, 8); }),
         "Invalid DSD header"},
        {"data beyond the end of the file",
         dsf([](Bytes& b) { testing::setLE(b, kDsfData + 4, b.size() - kDsfData + 1, 8); }),
         "DSD data chunk not found"},
        {"data chunk size that wraps", dsf([](Bytes& b) { testing::setLE(b, kDsfData + 4, UINT64_MAX - 70, 8); }),
         "DSD data chunk not found"},
        {"fmt chunk size that wraps", dsf([](Bytes& b) { testing::setLE(b, 28 + 4, UINT64_MAX - 27, 8); }),
         "DSD data chunk not found"},
        {"DSD chunk size beyond the file", dsf([](Bytes& b) { testing::setLE(b, 4, UINT64_MAX, 8); }),
         "DSD data chunk not found"},
        {"DSF chunk below its head size", dsf([](Bytes& b) { testing::setLE(b, 28 + 4, 11, 8); }),
         "DSD data chunk not found"},
        {"DSF with 65 channels", dsf([](Bytes& b) { testing::setLE(b, 28 + 12 + 12, 65, 4); }),
         "Invalid DSD header"},
        {"DSF with 4 GiB channels", dsf([](Bytes& b) { testing::setLE(b, 28 + 12 + 12, UINT32_MAX, 4); }),
         "Invalid DSD header"},
        {"DSF block of 2 MiB", dsf([](Bytes& b) { testing::setLE(b, 28 + 12 + 32, 2 << 20, 4); }),
         "Invalid DSD header"},
        {"DSF sample count 0", dsf([](Bytes& b) { testing::setLE(b, 28 + 12 + 24, 0, 8); }), "Invalid DSD header"},
        {"DSF rate 0", dsf([](Bytes& b) { testing::setLE(b, 28 + 12 + 16, 0, 4); }), "DSD data chunk not found"},
        {"DFF without CHNL", dff([](Bytes&) {}, {.sampleRate = 2'822'400, .withChannels = false}),
         "DSD data chunk not found"},
        {"DFF data chunk truncated", dff([](Bytes& b) { b.erase(b.end() - 3, b.end()); }), "DSD data chunk not found"},
        {"DFF chunk size that wraps", dff([](Bytes& b) { testing::setBE(b, kDffProp + 4, UINT64_MAX - 5, 8); }),
         "DSD data chunk not found"},
        {"DFF sub-chunk size that wraps", dff([](Bytes& b) { testing::setBE(b, kDffProp + 12 + 4 + 4, UINT64_MAX, 8); }),
         "DSD data chunk not found"},
        {"DFF with 1000 channels", dff([](Bytes& b) { testing::setBE(b, kDffProp + 12 + 4 + 16 + 12, 1000, 2); }),
         "Invalid DSD header"},
        {"DFF with fewer bits than channels",
         [] {
             Bytes b = testing::makeDff(std::vector<Bytes>(16, Bytes{0x69}));
             testing::setBE(b, b.size() - 24, 1, 8);  // one byte: 8 bits for 16 channels
             return b;
         },
         "Invalid DSD header"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome(row.make()), row.expected);
    }
}

// Only DSD rates are read, and only plain DSD data: a hostile rate decodes as
// loud noise or ends at once in silence, and DST data read as DSD is noise.
TEST(SVCoreDSDHeaderParser, TakesOnlyDSDRatesAndUncompressedData) {
    struct Row {
        std::int64_t rate;
        const char* expected;  // "ok" or the failure's text
    };
    const std::vector<Row> rows = {
        {2'822'400, "ok"},
        {5'644'800, "ok"},
        {3 * 2'822'400, "ok"},
        {11'289'600, "ok"},
        {22'579'200, "ok"},
        {45'158'400, "ok"},
        {3'072'000, "ok"},
        {24'576'000, "ok"},
        {0, "DSD data chunk not found"},
        {1, "Unsupported DSD sample rate: 1 Hz"},
        {44'100, "Unsupported DSD sample rate: 44100 Hz"},
        {2'822'401, "Unsupported DSD sample rate: 2822401 Hz"},
        {3'072'001, "Unsupported DSD sample rate: 3072001 Hz"},
        {17 * 2'822'400, "Unsupported DSD sample rate: 47980800 Hz"},
        {17 * 3'072'000, "Unsupported DSD sample rate: 52224000 Hz"},
        {std::int64_t{1} << 31, "Unsupported DSD sample rate: 2147483648 Hz"},
        {std::int64_t{UINT32_MAX}, "Unsupported DSD sample rate: 4294967295 Hz"},
    };
    constexpr std::size_t kDsfRate = 28 + 12 + 16;
    constexpr std::size_t kDffRate = 16 + 16 + 12 + 4 + 12;  // the "FS  " data in "PROP"
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        Bytes dsf = stereoDsf();
        testing::setLE(dsf, kDsfRate, static_cast<std::uint64_t>(row.rate), 4);
        EXPECT_EQ(outcome(dsf), row.expected) << "DSF";
        Bytes dff = stereoDff();
        testing::setBE(dff, kDffRate, static_cast<std::uint64_t>(row.rate), 4);
        EXPECT_EQ(outcome(dff), row.expected) << "DFF";
    }

    EXPECT_EQ(outcome(stereoDff(40'000, {.compressionType = "DST "})), "Unsupported DSD compression: DST");
    EXPECT_EQ(outcome(stereoDff(40'000, {.compressionType = "d\x01\xff "})), "Unsupported DSD compression: d??");
    try {
        parseBytes(stereoDff(40'000, {.compressionType = "DST "}));
        ADD_FAILURE() << "a DST file was read";
    } catch (const SVCoreDSDDecoderError& error) {
        EXPECT_EQ(error.kind(), Case::unsupportedCompression);
        EXPECT_EQ(error.payload(), "DST");
    }
    try {
        parseBytes([] {
            Bytes dsf = stereoDsf();
            testing::setLE(dsf, kDsfRate, 1, 4);
            return dsf;
        }());
        ADD_FAILURE() << "a rate of 1 Hz was read";
    } catch (const SVCoreDSDDecoderError& error) {
        EXPECT_EQ(error.kind(), Case::unsupportedSampleRate);
        EXPECT_EQ(error.payload(), "1");
    }
}

TEST(SVCoreDSDHeaderParser, ReadFailuresPassUnchangedAndShortReadsAreJoined) {
    MemoryByteSource failing(stereoDsf());
    failing.failOnRead = 2;
    EXPECT_THROW(SVCoreDSDHeaderParser::parse(failing), testing::InjectedReadFailure);

    MemoryByteSource trickling(stereoDff());
    trickling.maxPiece = 5;
    EXPECT_EQ(SVCoreDSDHeaderParser::parse(trickling), parseBytes(stereoDff()));
}

// A file is read by what it holds, whatever its name: downloads are stored
// as "<track id>.media", and names can lie.
TEST(SVCoreDSDHeaderParser, ReadsAFileByItsContentWhateverItsName) {
    testing::TempFolder folder;
    struct Row {
        const char* name;
        Bytes bytes;
        const char* expected;  // the container, or the failure's text
    };
    Bytes riff = stereoDsf();
    std::memcpy(riff.data(), "RIFF", 4);
    const std::vector<Row> rows = {
        {"upper.DSF", stereoDsf(), "dsf"},
        {"really-dff.dsf", stereoDff(), "dff"},
        {"4b8e0c1d-2a3f-4c5e-8d7a-9b0c1d2e3f40.media", stereoDsf(), "dsf"},
        {"9d2f7a61-5c4b-4e3a-8f1d-0a9b8c7d6e50.media", stereoDff(), "dff"},
        {"noextension", stereoDff(), "dff"},
        {"song.wav", stereoDsf(), "dsf"},
        {"riff.dsf", riff, "Invalid DSD format"},
    };
    const auto outcomeOf = [&](const std::string& name) {
        try {
            return std::string(toString(SVCoreDSDHeaderParser::parse(folder / name).containerFormat));
        } catch (const SVCoreDSDDecoderError& error) {
            return error.description();
        }
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::writeFile(folder / row.name, row.bytes);
        EXPECT_EQ(outcomeOf(row.name), row.expected);
    }
    EXPECT_EQ(SVCoreDSDHeaderParser::parse(folder / "./sub/../noextension"), parseBytes(stereoDff()));
    EXPECT_EQ(outcomeOf("missing.dff").rfind("DSD I/O error: ", 0), 0u);
}

TEST(SVCoreDSDSourceInfo, JsonRoundTripAndDefaults) {
    const auto info = parseBytes(stereoDsf());
    EXPECT_EQ(nadrel::json::decode<SVCoreDSDSourceInfo>(nadrel::json::encode(info)), info);
    auto json = nadrel::json::encode(parseBytes(stereoDff()));
    EXPECT_FALSE(json.contains("dsfBlockSize"));
    EXPECT_EQ(json["containerFormat"], "dff");
    json.erase("bitOrder");
    EXPECT_EQ(nadrel::json::decode<SVCoreDSDSourceInfo>(json).bitOrder, SVCoreDSDBitOrder::msbFirst);
    json["containerFormat"] = "wav";
    EXPECT_THROW(nadrel::json::decode<SVCoreDSDSourceInfo>(json), nadrel::json::DecodingError);
    EXPECT_FALSE((SVCoreDSDSourceInfo{}.duration()));
}

// ffmpeg reads DSD: every fixture the writer makes must be a file ffprobe
// accepts, with the channels and duration the parser finds.
TEST(SVCoreDSDHeaderParser, AgreesWithFfprobe) {
    if (!testing::toolExists("ffprobe")) NADREL_SKIP_OR_FAIL() << "ffprobe is not installed (scripts/install-deps)";
    testing::TempFolder folder;
    struct Row {
        const char* name;
        Bytes bytes;
    };
    const std::uint64_t samples = 2'822'400 / 4;
    std::vector<Row> rows;
    rows.push_back({"stereo.dsf", stereoDsf(samples)});
    rows.push_back({"msb.dsf", stereoDsf(samples, {.sampleRate = 2'822'400, .blockSize = 4096, .bitsPerSample = 8})});
    rows.push_back({"mono128.dsf", testing::makeDsf(testing::sineChannels(1, 5'644'800, samples), samples,
                                                    {.sampleRate = 5'644'800})});
    rows.push_back({"stereo.dff", stereoDff(samples, {.sampleRate = 2'822'400, .oddCommentBeforeData = true})});
    rows.push_back({"six.dff", testing::makeDff(testing::sineChannels(6, 2'822'400, samples))});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto path = folder / row.name;
        testing::writeFile(path, row.bytes);
        const auto info = SVCoreDSDHeaderParser::parse(path);
        const auto result = testing::runTool({"ffprobe", "-v", "error", "-show_entries",
                                              "stream=channels,sample_rate:format=duration", "-of",
                                              "default=noprint_wrappers=1", path.string()});
        ASSERT_TRUE(result);
        ASSERT_EQ(result->exitCode, 0) << result->output;
        std::map<std::string, std::string> facts;
        std::istringstream lines(result->output);
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) facts[line.substr(0, equals)] = line.substr(equals + 1);
        }
        EXPECT_EQ(std::stoll(facts["channels"]), info.channels);
        // ffmpeg counts DSD in bytes per channel, so its rate is the bit rate over 8.
        EXPECT_EQ(std::stoll(facts["sample_rate"]) * 8, info.sampleRate);
        EXPECT_NEAR(std::stod(facts["duration"]), info.duration().value(), 0.01);
    }
}

}  // namespace
}  // namespace sorvan
