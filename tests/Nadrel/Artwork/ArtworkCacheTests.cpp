/*
 * Checks the artwork cache against real files in a temporary folder: what `store` writes, what
 * disk and memory lookups return, and how the list of missing covers is kept. Pictures are
 * generated or padded to sit on either side of a limit, stored under a key of server, cover and
 * size, and then compared with the bytes or pixels found on disk. Several tests write files past
 * the cache or open a second cache on the same folder, so that a result can only have come from
 * disk. The memory store and the colour text are also tested on their own.
 */
#include "Nadrel/Artwork/ArtworkCache.hpp"
#include "Nadrel/Artwork/ArtworkImageData.hpp"
#include "Platform/Image/ImageCodec.hpp"
#include "tests/Nadrel/Artwork/ArtworkTestSupport.hpp"
#include "tests/Platform/Image/CraftedImages.hpp"
#include "tests/Platform/Image/PeakMemory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace nadrel {
namespace {

using testing::convertImage;
using testing::TempFolder;

// Pads a JPEG with comment segments to exactly `size` bytes, so the
// picture stays the same while its byte count crosses a limit.
std::string paddedTo(const std::string& jpeg, std::size_t size) {
    // The difference must be at least 4, because the smallest comment segment is two marker bytes
    // and two length bytes.
    std::size_t padding = size - jpeg.size();
    EXPECT_GE(padding, 4u);
    std::string segments;
    while (padding >= 4) {
        // A segment is its marker and at most 65,535 bytes counted by its
        // length field; none may be left shorter than an empty one.
        std::size_t whole = std::min<std::size_t>(padding, 65537);
        // With 65,539 bytes to fill, a full segment of 65,537 would leave 2, too few for another.
        // Taking 65,533 leaves 6, which the next round can use.
        if (padding - whole > 0 && padding - whole < 4) whole -= 4;
        // The length field counts its own two bytes but not the marker: a whole of 65,537 gives
        // 65,535, the largest value that two bytes hold, and 65,533 bytes of text.
        const std::size_t length = whole - 2;
        segments += "\xFF\xFE";
        segments += static_cast<char>(length >> 8);
        segments += static_cast<char>(length & 255);
        segments += std::string(length - 2, 'x');
        padding -= whole;
    }
    // The segments go behind the first two bytes, the start-of-image marker that a JPEG must begin
    // with.
    return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// The order of the members matters: they are built from top to bottom, and `cache` takes the
// folder's path, the diagnostics and the clock, so it has to come after them.
struct CacheFixture : ::testing::Test {
    TempFolder folder;
    FakeClock clock;
    ArtworkDiagnostics diagnostics{clock};
    ArtworkCache cache{folder.path(), 240, diagnostics, clock};
    const ArtworkCache::Key key{"server-1", "al-1", 512};

    std::filesystem::path pathOf(const std::string& name) const { return cache.directory() / name; }
    std::string missingFile() const {
        return files::readFile(pathOf(std::string(ArtworkCache::kMissingFilename))).value_or("<absent>");
    }
};

TEST_F(CacheFixture, FileNamesAreDigestsOfTheIdentifiersAndTheSize) {
    EXPECT_EQ(cache.directory(), folder.path() / "Nadrel" / "Artwork");
    constexpr std::string_view kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // Server and cover carry the same text here, so the same digest appears twice; the size
    // follows as a plain number.
    const auto name = ArtworkCache::fileName({"abc", "abc", 320});
    EXPECT_EQ(name, std::string(kAbc) + "." + std::string(kAbc) + ".320.img");
    EXPECT_EQ(ArtworkCache::sidecarName({"abc", "abc", 320}), name + ".rgb");
    EXPECT_EQ(ArtworkCache::coverIdentifier({"abc", "abc"}), std::string(kAbc) + "." + std::string(kAbc));
}

TEST_F(CacheFixture, LargePicturesBecomeJpegsAtTheSizeAndSmallOnesKeepTheirBytes) {
    TempFolder images;
    const auto wide = convertImage(images, "wide.png", {"-size", "2000x1000", "gradient:red-blue"});
    const auto stored = cache.store(wide, key);
    EXPECT_EQ(stored.image->width(), 512);
    // The longer side is brought to the key's 512 and the other follows in proportion: 1000 * 512
    // / 2000 = 256.
    EXPECT_EQ(stored.image->height(), 256);
    const auto onDisk = files::readFile(pathOf(ArtworkCache::fileName(key)));
    ASSERT_TRUE(onDisk);
    const auto header = image::readHeader(*onDisk);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, image::ImageFormat::jpeg);
    EXPECT_EQ(header->width, 512);
    EXPECT_EQ(header->height, 256);
    ASSERT_TRUE(stored.color);
    // The sidecar holds the six digits alone, without a line break, although reading accepts one.
    EXPECT_EQ(files::readFile(pathOf(ArtworkCache::sidecarName(key))), placeholderColorHex(*stored.color));

    const ArtworkCache::Key smallKey{"server-1", "al-2", 512};
    // Nearly uniform, but too large to be the server's blank picture.
    const auto square = convertImage(images, "square.png", {"-size", "400x400", "gradient:#2C5F92-#3A6DA0"});
    ASSERT_GE(square.size(), 1500u);
    const auto kept = cache.store(square, smallKey);
    EXPECT_EQ(kept.image->width(), 400);
    EXPECT_EQ(files::readFile(pathOf(ArtworkCache::fileName(smallKey))), square);
    ASSERT_TRUE(kept.color);
    // Each channel is the middle of its two ends: 2C and 3A are 44 and 58, mean 51 or 33; 5F and
    // 6D give 66; 92 and A0 give 99.
    EXPECT_EQ(placeholderColorHex(*kept.color), "336699");  // the mean of the gradient
    // The colour is filed under the cover alone, without the size, so different sizes of one cover
    // share it.
    EXPECT_EQ(cache.memory().color(ArtworkCache::coverIdentifier(coverOf(smallKey))), kept.color);
}

TEST_F(CacheFixture, PicturesThatFitKeepTheirBytesOnlyUpToFourPerPixelAndTheAllowance) {
    TempFolder images;
    const auto cover = testing::paddedCoverPng();
    const auto& png = cover.picture;
    const auto jpeg = testing::coverJpeg(300);
    // For 300 x 300 the limit is 360,000 + 65,536 = 425,536 bytes. The picture's dimensions set
    // it, not the size asked for in the key.
    const auto limit = static_cast<std::size_t>(artworkKeptBytesLimit(300, 300));
    ASSERT_EQ(limit, 300u * 300u * 4u + 64u * 1024u);
    // Both plain pictures must lie below the limit, or the rows would not show that the added
    // bytes alone decide.
    ASSERT_LT(png.size(), limit);
    ASSERT_LT(jpeg.size(), limit);
    struct Row {
        const char* name;
        std::string bytes;
        // Refers to `png` or `jpeg` above, which outlive the rows; only the padded bytes are held
        // by value.
        const std::string& picture;
        bool kept;
    };
    const std::vector<Row> rows{
        {"png followed by 50 MB of other bytes", cover.padded, png, false},
        {"png followed by other bytes up to the limit", png + std::string(limit - png.size(), 'x'), png, true},
        {"png one byte past the limit", png + std::string(limit + 1 - png.size(), 'x'), png, false},
        {"jpeg carrying 2 MB of comments", paddedTo(jpeg, 2u << 20), jpeg, false},
    };
    int row = 0;
    for (const auto& [name, bytes, picture, kept] : rows) {
        SCOPED_TRACE(name);
        const auto expected = image::decode(picture);
        const ArtworkCache::Key stored{"http://127.0.0.1:4533", "al-" + std::to_string(++row), 512};
        std::optional<ArtworkCache::Stored> result;
        {
            // Only the picture's own bytes are made: the reply is not copied.
            const testing::PeakMemory peak;
            // Measuring starts after the row's bytes exist, so the growth counts what `store`
            // itself needs. `result` is declared outside the block to outlive the measurement.
            ASSERT_TRUE(peak.available());
            result = cache.store(bytes, stored);
            // The bound is 16 MiB, so a single copy of the 50 MB reply would already break it.
            EXPECT_LT(peak.growthBytes(), 16 << 20);
        }
        EXPECT_TRUE(testing::samePixels(*result->image, expected));
        const auto onDisk = files::readFile(pathOf(ArtworkCache::fileName(stored)));
        ASSERT_TRUE(onDisk);
        EXPECT_LE(onDisk->size(), limit);
        // Kept files must match byte for byte. The others are encoded anew, so only their pixels
        // can be compared.
        if (kept) EXPECT_TRUE(*onDisk == bytes);
        else EXPECT_TRUE(testing::samePixels(image::decode(*onDisk), expected));
        EXPECT_TRUE(result->color);

        // A file cached before this limit shrinks on its first read.
        const ArtworkCache::Key earlier{"http://127.0.0.1:4533", "al-earlier-" + std::to_string(row), 512};
        files::writeAtomically(pathOf(ArtworkCache::fileName(earlier)), bytes);
        const auto hit = cache.loadFromDisk(earlier);
        ASSERT_TRUE(hit);
        EXPECT_TRUE(testing::samePixels(*hit->image, expected));
        // The shrunken file equals the one `store` wrote for the same bytes, so both ways into the
        // cache must make the same choice and encode alike.
        EXPECT_TRUE(files::readFile(pathOf(ArtworkCache::fileName(earlier))) == onDisk);
    }
}

TEST_F(CacheFixture, StoredPicturesAreUprightAndTransparencyCountsAsBlack) {
    TempFolder images;
    // A 2000 x 1000 JPEG whose EXIF orientation turns it a quarter: stored
    // at 512 it becomes an upright 256 x 512 JPEG without the tag.
    std::string jpeg = convertImage(images, "wide.jpg", {"-size", "2000x1000", "gradient:red-blue"});
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end.
    const std::string tiff = std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>(0);
    // The payload is 6 + 26 = 32 bytes and the length counts its own two, so 34 is written. It
    // fits the low byte, which is why the high byte above is zero.
    segment += static_cast<char>(payload.size() + 2);
    jpeg = jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
    const auto stored = cache.store(jpeg, key);
    EXPECT_EQ(stored.image->width(), 256);
    EXPECT_EQ(stored.image->height(), 512);
    const auto header = image::readHeader(*files::readFile(pathOf(ArtworkCache::fileName(key))));
    EXPECT_EQ(header->width, 256);
    EXPECT_EQ(header->height, 512);
    // Red (the gradient's top) now runs down the right-hand side.
    EXPECT_GT(stored.image->pixel(250, 256)[0], 200);

    // A half-transparent mid-grey PNG that fits: kept as it is, alpha and
    // all, and its colour is taken premultiplied (transparency as black).
    const ArtworkCache::Key pngKey{"server-1", "al-png", 512};
    const auto png = convertImage(images, "alpha.png",
                                  {"-seed", "7", "-size", "300x300", "plasma:grey40-grey60", "-alpha", "set",
                                   "-channel", "A", "-evaluate", "set", "50%", "+channel"},
                                  "PNG32:");
    const auto kept = cache.store(png, pngKey);
    EXPECT_TRUE(kept.image->hasTransparency());
    EXPECT_EQ(files::readFile(pathOf(ArtworkCache::fileName(pngKey))), png);
    ASSERT_TRUE(kept.color);
    EXPECT_NEAR(kept.color->red * 255, 65, 6);  // about half of the opaque mean (130)
    EXPECT_NEAR(kept.color->green * 255, 65, 6);
}

TEST_F(CacheFixture, BlankPicturesAreRefusedUpTo1499BytesAndAcceptedFrom1500) {
    TempFolder images;
    const auto flat = convertImage(images, "flat.jpg", {"-size", "32x32", "xc:#808080"});
    ASSERT_LT(flat.size(), 1400u);
    // Both files decode to the same grey square and differ by one byte of comment, so only the
    // byte count can explain the different outcomes.
    const auto blank = paddedTo(flat, 1499);
    const auto real = paddedTo(flat, 1500);
    ASSERT_EQ(blank.size(), 1499u);

    EXPECT_THROW(cache.store(blank, key), ArtworkCache::PlaceholderError);
    // The refusal must come before anything is written under the key.
    EXPECT_FALSE(std::filesystem::exists(pathOf(ArtworkCache::fileName(key))));
    EXPECT_NO_THROW(cache.store(real, key));

    // Found on disk, the blank one is deleted and not returned.
    const ArtworkCache::Key other{"server-1", "al-9", 512};
    files::writeAtomically(pathOf(ArtworkCache::fileName(other)), blank);
    EXPECT_FALSE(cache.loadFromDisk(other));
    EXPECT_FALSE(std::filesystem::exists(pathOf(ArtworkCache::fileName(other))));
    // A varied picture of the same small size is a real cover.
    const auto varied = convertImage(images, "varied.jpg", {"-size", "32x32", "gradient:black-white"});
    ASSERT_LE(varied.size(), 1499u);
    EXPECT_NO_THROW(cache.store(varied, other));
}

TEST_F(CacheFixture, UndecodableBytesAreRefusedAndLeftInPlaceOnDisk) {
    EXPECT_THROW(cache.store("not an image", key), ArtworkCache::CacheError);
    EXPECT_FALSE(std::filesystem::exists(pathOf(ArtworkCache::fileName(key))));
    files::writeAtomically(pathOf(ArtworkCache::fileName(key)), "garbage");
    EXPECT_FALSE(cache.loadFromDisk(key));
    // Unlike a blank picture, a file that cannot be decoded is not deleted by the read that
    // rejects it.
    EXPECT_TRUE(std::filesystem::exists(pathOf(ArtworkCache::fileName(key))));
}

TEST_F(CacheFixture, CoversDeclaringHugeSizesCostMemoryForTheRequestedSizeOnly) {
    // 10000 x 10000 pictures of a few hundred kilobytes, whole or cut short;
    // decoded at their stored size each would take 400 MB.
    const auto png = testing::greyGradientPng(10000, 10000, false);
    // The rows share one key, so a file placed by hand replaces whatever an earlier row left
    // there.
    const ArtworkCache::Key detail{"server-1", "al-huge", 1024};
    struct Row {
        const char* name;
        std::string bytes;
        bool stored;
    };
    const std::vector<Row> rows{
        {"png", png, true},
        {"webp", testing::lossyWebpOfZeros(10000, 10000), true},
        {"png cut short", png.substr(0, 160), false},
        {"lossless webp", testing::losslessWebpOfOneColour(10000, 10000), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const testing::PeakMemory peak;
        ASSERT_TRUE(peak.available());
        if (row.stored) {
            const auto stored = cache.store(row.bytes, detail);
            EXPECT_EQ(stored.image->width(), 1024);
        } else {
            EXPECT_THROW(cache.store(row.bytes, detail), ArtworkCache::CacheError);
            // Placed on disk by hand, it is read back as nothing, as cheaply.
            files::writeAtomically(pathOf(ArtworkCache::fileName(detail)), row.bytes);
            EXPECT_FALSE(cache.loadFromDisk(detail));
        }
        // 64 MiB is about a sixth of what one full decode would take, and the bound covers the
        // refused rows too.
        EXPECT_LT(peak.growthBytes(), 64 << 20);
    }
}

TEST_F(CacheFixture, DiskReadsShrinkOversizedFilesFillMemoryAndReuseTheSidecar) {
    TempFolder images;
    const auto big = convertImage(images, "big.jpg", {"-size", "1500x1500", "gradient:green-yellow"});
    files::writeAtomically(pathOf(ArtworkCache::fileName(key)), big);
    // Orange is deliberately not the colour of this green and yellow picture: getting it back
    // shows that the sidecar was read and the colour not worked out again.
    files::writeAtomically(pathOf(ArtworkCache::sidecarName(key)), "ff8000\n");
    const auto hit = cache.diskImage(key);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->image->width(), 512);
    EXPECT_EQ(hit->color, (PlaceholderColor{1.0, 128 / 255.0, 0.0}));
    EXPECT_LT(files::readFile(pathOf(ArtworkCache::fileName(key)))->size(), big.size());
    // The same pointer comes back, so the disk read put its picture into memory and did not leave
    // it to be decoded twice.
    EXPECT_EQ(cache.memoryImage(key), hit->image);

    // Smaller requests fall back to the 320 and 1024 files.
    ArtworkCache fresh(folder.path(), 240, diagnostics, clock);
    const ArtworkCache::Key at1024{"server-1", "al-1", 1024};
    fresh.store(testing::coverJpeg(), at1024);
    // A cache just built has nothing in memory, so its first hit has to come from the folder that
    // it shares with `fresh`.
    ArtworkCache reader(folder.path(), 240, diagnostics, clock);
    EXPECT_TRUE(reader.diskImage({"server-1", "al-1", 600}));
    // The request was for 600, but the picture is remembered under 1024, the size of the file that
    // served it.
    EXPECT_TRUE(reader.memoryImage({"server-1", "al-1", 1024}));
    // 2000 is larger than both fallback sizes, and a smaller picture is not offered in its place.
    EXPECT_FALSE(reader.diskImage({"server-1", "al-1", 2000}));
}

TEST(ArtworkMemoryStore, KeepsTheMostRecentlyUsedWithinItsLimit) {
    auto picture = [] { return std::make_shared<const image::Image>(1, 1, std::vector<std::uint8_t>(4, 0)); };
    ArtworkMemoryStore tiny(0);
    // A limit of zero is raised to one, so the entry inserted last is still found.
    EXPECT_EQ(tiny.limit(), 1);
    tiny.insert("a", picture());
    tiny.insert("b", picture());
    EXPECT_FALSE(tiny.image("a"));
    EXPECT_TRUE(tiny.image("b"));

    ArtworkMemoryStore store(2);
    store.insert("a", picture());
    store.insert("b", picture());
    store.insert("a", picture());  // re-insert: one entry, most recent
    EXPECT_EQ(store.count(), 2u);
    store.insert("c", picture());  // evicts b
    EXPECT_TRUE(store.image("a"));
    EXPECT_FALSE(store.image("b"));
    // A lookup counts as use, which ranks a before c although c was inserted later.
    store.image("a");
    store.insert("d", picture());  // a was used last: c goes
    EXPECT_FALSE(store.image("c"));
    EXPECT_TRUE(store.image("a"));
}

TEST_F(CacheFixture, MemoryLookupsFallBackOnlyToLargerGridAndDetailSizes) {
    auto picture = std::make_shared<const image::Image>(1, 1, std::vector<std::uint8_t>(4, 0));
    // Memory uses the file name as its key, so an entry can be planted for one exact size.
    cache.memory().insert(ArtworkCache::fileName({"s", "i", 320}), picture);
    EXPECT_EQ(cache.memoryImage({"s", "i", 160}), picture);
    // The 320 picture is smaller than the 600 asked for, so this stays a miss until the 1024 one
    // is added.
    EXPECT_FALSE(cache.memoryImage({"s", "i", 600}));
    cache.memory().insert(ArtworkCache::fileName({"s", "i", 1024}), picture);
    EXPECT_EQ(cache.memoryImage({"s", "i", 600}), picture);
    EXPECT_FALSE(cache.memoryImage({"s", "i", 2048}));
    EXPECT_FALSE(cache.memoryImage({"s", "other", 160}));
}

TEST(PlaceholderColor, SidecarTextRoundTripsAndRejectsOtherShapes) {
    struct Row {
        const char* name;
        const char* text;
        std::optional<PlaceholderColor> color;
    };
    // Blanks and a line break around the text are dropped and either case is read; what remains
    // must be exactly six hexadecimal digits.
    const std::vector<Row> rows{
        {"orange with a line break", "ff8000\n", PlaceholderColor{1.0, 128 / 255.0, 0.0}},
        {"upper case, blanks", "  00FF00 ", PlaceholderColor{0.0, 1.0, 0.0}},
        {"number sign", "#ff8000", std::nullopt},
        {"five digits", "ff800", std::nullopt},
        {"not hexadecimal", "ff80zz", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parsePlaceholderColor(row.text), row.color);
    }
    // 127.5 rounds up to 128, which is 80 in hexadecimal, and the digits are written in upper
    // case. Below, 0.2 * 255 = 51 gives 33.
    EXPECT_EQ(placeholderColorHex({127.5 / 255.0, 0, 1}), "8000FF");
    EXPECT_EQ(placeholderColorHex({0.2, 0.4, 0.6}), "336699");
}

TEST_F(CacheFixture, MissingCoversListAppendsRewritesAndDeletes) {
    const ArtworkCache::Cover a{"s", "a"}, b{"s", "b"}, c{"s", "c"};
    const auto id = [](const ArtworkCache::Cover& cover) { return ArtworkCache::coverIdentifier(cover); };
    EXPECT_TRUE(cache.loadMissingCovers().empty());
    cache.markMissing(b);
    EXPECT_EQ(missingFile(), id(b) + "\n");
    cache.markMissing(a);
    EXPECT_EQ(missingFile(), id(b) + "\n" + id(a) + "\n");  // appended
    // The text would look the same after a needless rewrite, so the write time is compared as
    // well.
    const auto before = std::filesystem::last_write_time(pathOf(std::string(ArtworkCache::kMissingFilename)));
    cache.markMissing(a);  // already listed: nothing written
    EXPECT_EQ(std::filesystem::last_write_time(pathOf(std::string(ArtworkCache::kMissingFilename))), before);
    cache.clearMissing(c);  // not listed: nothing written
    EXPECT_EQ(missingFile(), id(b) + "\n" + id(a) + "\n");
    cache.clearMissing(b);  // rewritten in ascending order
    EXPECT_EQ(missingFile(), id(a) + "\n");
    cache.markMissing(c);  // appended after a rewrite, on a line of its own
    EXPECT_EQ(missingFile(), id(a) + "\n" + id(c) + "\n");
    // Removing the last entry deletes the file; an empty list is not left behind.
    cache.clearMissing(a);
    cache.clearMissing(c);
    EXPECT_EQ(missingFile(), "<absent>");

    // A fresh cache reads the list back; a damaged one with blank lines too.
    files::writeAtomically(pathOf(std::string(ArtworkCache::kMissingFilename)), "x\n\ny\n");
    ArtworkCache reader(folder.path(), 240, diagnostics, clock);
    EXPECT_EQ(reader.loadMissingCovers(), (std::set<std::string>{"x", "y"}));
}

TEST_F(CacheFixture, MarkingWhenTheListFileIsGoneWritesTheWholeSet) {
    const ArtworkCache::Cover a{"s", "a"}, b{"s", "b"}, c{"s", "c"};
    cache.markMissing(a);
    cache.markMissing(b);
    // The file disappears behind the cache's back (cleaned caches folder):
    // no append handle can be opened any more.
    std::filesystem::remove(pathOf(std::string(ArtworkCache::kMissingFilename)));
    // An append alone would list only c. The set held in memory still has a and b, so the file is
    // restored in full.
    cache.markMissing(c);
    // A `std::set` iterates in ascending order, the order in which the whole list is written, so
    // the text can be compared exactly.
    std::set<std::string> expected{ArtworkCache::coverIdentifier(a), ArtworkCache::coverIdentifier(b),
                                   ArtworkCache::coverIdentifier(c)};
    std::string text;
    for (const auto& identifier : expected) text += identifier + "\n";
    EXPECT_EQ(missingFile(), text);
    ArtworkCache reader(folder.path(), 240, diagnostics, clock);
    EXPECT_EQ(reader.loadMissingCovers(), expected);
}

}  // namespace
}  // namespace nadrel
