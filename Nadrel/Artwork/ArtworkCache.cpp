/*
 * Serves decoded pictures from memory or from files, and takes in downloaded bytes, which are
 * shrunk, checked and written to disk before they enter memory. A colour is kept per cover in
 * memory but per cover and size on disk. The set of missing covers is read from its file on first
 * use and from then on changed together with that file inside queue_.sync; the methods ending in
 * OnQueue expect to run there already.
 */
#include "Nadrel/Artwork/ArtworkCache.hpp"

#include "Nadrel/Artwork/ArtworkDiagnostics.hpp"
#include "Nadrel/Artwork/ArtworkImageData.hpp"
#include "Nadrel/Diagnostics/Digests.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Image/ImageCodec.hpp"
#include "Platform/Paths/XdgPaths.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>

namespace nadrel {
namespace {

// Cuts off the fraction: 16.9 ms becomes 16.
std::int64_t wholeMilliseconds(Clock::Duration elapsed) {
    return static_cast<std::int64_t>(Clock::seconds(elapsed) * 1000.0);
}

// Decoded no larger than the key's size, which is all a picture that fits
// has; one that could not be prepared (damaged, or beyond a cap) then fails
// within the same bounded memory instead of being decoded at its stored size.
ArtworkImageRef decodeImage(std::string_view bytes, std::int64_t pixelSize) {
    // Clamped before the narrowing to int, so a size beyond the int range becomes 1048576 rather
    // than a wrapped value.
    const int maxPixelSize = static_cast<int>(std::clamp<std::int64_t>(pixelSize, 0, 1 << 20));
    try {
        return std::make_shared<const image::Image>(image::decode(bytes, {.maxPixelSize = maxPixelSize}));
    } catch (const Error&) {
        // Only an Error turns into null, which the callers treat as "no picture"; an exception of
        // another type passes through to them.
        return nullptr;
    }
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

}  // namespace

ArtworkCache::ArtworkCache(std::optional<std::filesystem::path> directory, std::int64_t memoryLimit,
                           ArtworkDiagnostics& diagnostics, Clock& clock)
    : directory_((directory ? *directory : paths::cachesDirectory().parent_path()) / "Nadrel" / "Artwork"),
      memory_(memoryLimit),
      diagnostics_(diagnostics),
      clock_(clock) {
    // The folder must exist before the first write. With a base of /c it is /c/Nadrel/Artwork.
    files::ensureDirectory(directory_);
}

std::string ArtworkCache::coverIdentifier(const Cover& cover) {
    // Hashing leaves only hex digits, so a slash in an identifier cannot change the path and a
    // newline cannot split an entry of the missing-covers file, which holds one identifier per
    // line.
    return crypto::sha256Hex(cover.serverID) + "." + crypto::sha256Hex(cover.imageID);
}

std::string ArtworkCache::fileName(const Key& key) {
    return coverIdentifier(coverOf(key)) + "." + std::to_string(key.pixelSize) + ".img";
}

// The exact size is tried first, then larger ones in ascending order: a request for 300 tries 300,
// 320 and 1024, one for 320 tries 320 and 1024, and one for 1024 or more tries only itself.
ArtworkImageRef ArtworkCache::memoryImage(const Key& key) {
    if (auto hit = memory_.image(fileName(key))) return hit;
    // A larger cached size serves a smaller request as it is.
    for (const std::int64_t larger : {std::int64_t{320}, std::int64_t{1024}}) {
        if (key.pixelSize >= larger) continue;
        if (auto hit = memory_.image(fileName({key.serverID, key.imageID, larger}))) return hit;
    }
    return nullptr;
}

// A fallback hit is decoded and remembered under the larger size's name, not the requested one. A
// later memoryImage call for the small size still finds it through the same fallback order.
std::optional<ArtworkCache::DiskHit> ArtworkCache::diskImage(const Key& key) {
    if (auto hit = loadFromDisk(key)) return hit;
    for (const std::int64_t larger : {std::int64_t{320}, std::int64_t{1024}}) {
        if (key.pixelSize >= larger) continue;
        if (auto hit = loadFromDisk({key.serverID, key.imageID, larger})) return hit;
    }
    return std::nullopt;
}

std::optional<ArtworkCache::DiskHit> ArtworkCache::loadFromDisk(const Key& key) {
    const auto name = fileName(key);
    const auto path = directory_ / name;
    const auto bytes = files::readFile(path);
    if (!bytes) return std::nullopt;
    // Started after the image file is read, so decodeMilliseconds covers the preparation, decoding
    // and colour work but not that read.
    const auto started = clock_.now();
    auto color = readPlaceholderColor(key);
    const auto prepared = prepareArtworkData(*bytes, key.pixelSize);
    const auto kept = prepared.bytes(*bytes);
    // A blank picture counts as a miss. Its file is removed so that later lookups do not prepare
    // it again; if the removal fails, the next load ends here once more.
    if (isBlankArtwork(kept, prepared.thumbnail)) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return std::nullopt;
    }
    if (kept.size() < bytes->size()) {
        // An oversized file shrinks on its first read.
        try {
            // A failed rewrite is ignored because the picture can still be served from the bytes
            // in hand; the next load that finds the file oversized tries again.
            files::writeAtomically(path, kept);
        } catch (const files::FileError&) {
        }
    }
    auto picture = prepared.resized ? prepared.thumbnail : decodeImage(kept, key.pixelSize);
    if (!picture) return std::nullopt;
    // A colour from the sidecar wins. Only without one is the average computed, and it is then
    // saved so later loads can skip that work.
    if (!color && prepared.thumbnail) {
        if (const auto average = averageColor(*prepared.thumbnail)) {
            color = average->color;
            writePlaceholderColor(*color, key);
        }
    }
    // Stored without the pixel size, so the sizes of a cover share one colour in memory.
    if (color) memory_.setColor(coverIdentifier(coverOf(key)), *color);
    const auto decodeMilliseconds = wholeMilliseconds(clock_.now() - started);
    memory_.insert(name, picture);
    return DiskHit{std::move(picture), decodeMilliseconds, color};
}

// The order matters: nothing is written until the bytes have decoded and passed the blank check,
// and a failed file write throws before the memory insert, so memory gains no picture that the
// disk refused. The colour comes last and its sidecar may fail silently, since loadFromDisk can
// compute it again.
ArtworkCache::Stored ArtworkCache::store(std::string_view bytes, const Key& key) {
    const auto started = clock_.now();
    const auto prepared = prepareArtworkData(bytes, key.pixelSize);
    const auto kept = prepared.bytes(bytes);
    // A re-encoded picture is the thumbnail itself; decoding its JPEG again
    // would only give the same pixels back.
    auto picture = prepared.resized ? prepared.thumbnail : decodeImage(kept, key.pixelSize);
    if (!picture) throw CacheError::invalidImage();
    if (isBlankArtwork(kept, prepared.thumbnail)) throw PlaceholderError::noCover();
    const auto name = fileName(key);
    files::writeAtomically(directory_ / name, kept);
    memory_.insert(name, picture);
    std::optional<PlaceholderColor> color;
    if (prepared.thumbnail) {
        if (const auto average = averageColor(*prepared.thumbnail)) {
            color = average->color;
            memory_.setColor(coverIdentifier(coverOf(key)), *color);
            writePlaceholderColor(*color, key);
        }
    }
    // The time spans the whole call, file writes included, and joins the decode samples;
    // "stage=encode" tells its slow lines from others.
    diagnostics_.logSlowDecode(wholeMilliseconds(clock_.now() - started), stableHexHash(name), "stage=encode");
    return Stored{std::move(picture), color};
}

std::set<std::string>& ArtworkCache::missingSetOnQueue() {
    if (!missingCovers_) {
        std::set<std::string> identifiers;
        const auto text = files::readFile(directory_ / kMissingFilename).value_or("");
        std::size_t start = 0;
        // Empty lines are skipped and a last line without a newline still counts. For "ab\ncd" the
        // loop takes 0 to 2, then 3 to 5, and ends when start becomes 6, past the size of 5.
        while (start <= text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) identifiers.insert(text.substr(start, end - start));
            start = end + 1;
        }
        missingCovers_ = std::move(identifiers);
    }
    return *missingCovers_;
}

std::set<std::string> ArtworkCache::loadMissingCovers() {
    return queue_.sync([this] { return missingSetOnQueue(); });
}

void ArtworkCache::markMissing(const Cover& cover) {
    queue_.sync([this, identifier = coverIdentifier(cover)] {
        auto& set = missingSetOnQueue();
        // An identifier already in the set needs no write, which keeps repeated reports of one
        // cover from growing the file.
        if (!set.insert(identifier).second) return;
        const auto path = directory_ / kMissingFilename;
        const std::string line = identifier + "\n";
        // "r+" opens only an existing file, so the append never creates a
        // file that would hold this one line without the rest of the set.
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r+"));
        // The flush belongs to the test: fwrite may only fill the buffer, so an error such as a
        // full disk can first show here, while the full rewrite below is still possible.
        if (file && std::fseek(file.get(), 0, SEEK_END) == 0 &&
            std::fwrite(line.data(), 1, line.size(), file.get()) == line.size() && std::fflush(file.get()) == 0)
            return;
        // Closed first, so that no buffered bytes are pending on the old handle while the rewrite
        // replaces the file. The rewrite also clears away a partly appended line.
        file.reset();
        // No usable handle (the file is gone, or the append failed): write
        // the whole set, so the earlier entries are not lost with the file.
        writeMissingCoversOnQueue(set);
    });
}

// An append cannot take a line out, so the whole file is rewritten, or removed when this was the
// last entry. An unknown cover costs no write.
void ArtworkCache::clearMissing(const Cover& cover) {
    queue_.sync([this, identifier = coverIdentifier(cover)] {
        auto& set = missingSetOnQueue();
        if (set.erase(identifier) == 0) return;
        writeMissingCoversOnQueue(set);
    });
}

void ArtworkCache::writeMissingCovers(const std::set<std::string>& identifiers) {
    // Capturing the caller's set by reference holds because sync returns only after the block has
    // run.
    queue_.sync([this, &identifiers] { writeMissingCoversOnQueue(identifiers); });
}

void ArtworkCache::writeMissingCoversOnQueue(const std::set<std::string>& identifiers) {
    const auto path = directory_ / kMissingFilename;
    try {
        // An empty set is stored as no file at all, which missingSetOnQueue reads back as empty.
        // On a write error the set in memory stays in force for this process.
        if (identifiers.empty()) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            return;
        }
        std::string text;
        for (const auto& identifier : identifiers) text += identifier + "\n";
        files::writeAtomically(path, text);
    } catch (const files::FileError&) {
    }
}

std::optional<PlaceholderColor> ArtworkCache::readPlaceholderColor(const Key& key) {
    const auto text = files::readFile(directory_ / sidecarName(key));
    if (!text) return std::nullopt;
    return parsePlaceholderColor(*text);
}

// Failure is ignored because the sidecar only saves work: the caller already holds the colour.
void ArtworkCache::writePlaceholderColor(const PlaceholderColor& color, const Key& key) {
    try {
        files::writeAtomically(directory_ / sidecarName(key), placeholderColorHex(color));
    } catch (const files::FileError&) {
    }
}

}  // namespace nadrel
