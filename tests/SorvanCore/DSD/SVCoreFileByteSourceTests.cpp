#include "SorvanCore/DSD/SVCoreDSDDecoderError.hpp"
#include "SorvanCore/DSD/SVCoreFileByteSource.hpp"
#include "tests/SorvanCore/DSD/DsdFixtureWriter.hpp"
#include "tests/SorvanCore/DSD/TempFolder.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace sorvan {
namespace {

using testing::Bytes;
using testing::TempFolder;

Bytes counting(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST(SVCoreFileByteSource, ReadsAtOffsetsAndEndsEmpty) {
    TempFolder folder;
    const Bytes content = counting(1000);
    testing::writeFile(folder / "a.dsf", content);
    SVCoreFileByteSource source(folder / "sub/../a.dsf");
    ASSERT_EQ(source.length(), 1000u);
    EXPECT_EQ(source.read(990, 100), Bytes(content.end() - 10, content.end()));
    EXPECT_EQ(source.read(5, 3), Bytes(content.begin() + 5, content.begin() + 8));
    EXPECT_TRUE(source.read(1000, 10).empty());
    EXPECT_TRUE(source.read(UINT64_MAX, 10).empty());
    EXPECT_TRUE(source.read(0, 0).empty());
    EXPECT_TRUE(source.read(0, -4).empty());
    source.close();
    source.close();
    EXPECT_TRUE(source.read(0, 10).empty());
}

TEST(SVCoreFileByteSource, EmptyFileHasLengthZero) {
    TempFolder folder;
    testing::writeFile(folder / "empty.dsf", {});
    SVCoreFileByteSource source(folder / "empty.dsf");
    EXPECT_EQ(source.length(), 0u);
    EXPECT_TRUE(source.read(0, 16).empty());
}

TEST(SVCoreFileByteSource, OpeningFailuresAreIOErrors) {
    TempFolder folder;
    for (const auto& path : {folder / "missing.dsf", folder.path()}) {
        SCOPED_TRACE(path.string());
        try {
            SVCoreFileByteSource source(path);
            FAIL() << "opened";
        } catch (const SVCoreDSDDecoderError& error) {
            EXPECT_EQ(error.kind(), SVCoreDSDDecoderError::Case::ioError);
            EXPECT_EQ(error.description().rfind("DSD I/O error: ", 0), 0u) << error.description();
            EXPECT_GT(error.description().size(), std::string("DSD I/O error: ").size());
        }
    }
}

TEST(SVCoreFileByteSource, ConcurrentReadsGetTheirOwnOffsets) {
    TempFolder folder;
    const Bytes content = counting(1 << 16);
    testing::writeFile(folder / "a.dff", content);
    SVCoreFileByteSource source(folder / "a.dff");
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < 500; ++i) {
                const std::size_t offset = (i * 131 + static_cast<std::size_t>(t) * 4099) % (content.size() - 64);
                const Bytes got = source.read(offset, 64);
                if (got != Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                                 content.begin() + static_cast<std::ptrdiff_t>(offset + 64)))
                    ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace sorvan
