/*
 * Reads a library from the database and assembles the snapshot that the window shows, and clears
 * one server's rows. Building runs in phases: albums, artists, the home made from both, the tag
 * lists, recently played albums, and last the snapshot, which takes over all the lists. A single
 * running instant is passed through lapMilliseconds after each phase, so every reading ends one
 * phase and starts the next. The genre fingerprint goes into the log lines, where two builds can
 * be compared without printing their tags.
 */
#include "Nadrel/Library/LibraryRepository.hpp"

#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Library/LibraryHomeBuilder.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/Text/LocalCalendar.hpp"

#include <algorithm>
#include <cmath>
#include <span>

namespace nadrel {
namespace {

constexpr std::int64_t kRecentlyPlayedLimit = 12;

// Keeps the input order. An empty result tells buildPresentation to stay with the home's own list
// of that kind.
std::vector<LibraryTag> ofKind(const std::vector<LibraryTag>& tags, LibraryTag::Kind kind) {
    std::vector<LibraryTag> out;
    for (const auto& tag : tags)
        if (tag.kind == kind) out.push_back(tag);
    return out;
}

// Errors are caught as std::exception, so the cast is what gets at the library's own description;
// other exceptions give their what() text.
std::string describe(const std::exception& error) {
    if (const auto* typed = dynamic_cast<const Error*>(&error)) return typed->description();
    return error.what();
}

}  // namespace

// For example, a lap of 1.2345 seconds gives 1234. The result is negative when the wall clock was
// set back in between.
std::int64_t lapMilliseconds(Date& lap, Date now) noexcept {
    const double milliseconds = now.secondsSince(lap) * 1000.0;
    // The lap moves on before the check for a finite value, so one bad reading does not make the
    // next phase start from an old instant.
    lap = now;
    if (!std::isfinite(milliseconds)) return 0;
    // Converting a double outside the integer's range is undefined; the clamp keeps the value well
    // inside 64 bits.
    return static_cast<std::int64_t>(std::trunc(std::clamp(milliseconds, -9.0e15, 9.0e15)));
}

std::string knowledgeFingerprint(const std::vector<LibraryTag>& tags) {
    std::vector<std::string> keys;
    keys.reserve(tags.size());
    for (const auto& tag : tags) keys.push_back(tag.id());
    // Sorting makes the result independent of the order of the tags. Repeated keys are kept, so a
    // list with a duplicate is hashed as a different text.
    std::sort(keys.begin(), keys.end());
    std::string joined;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The separator keeps the key boundaries in the hashed text: without it, the keys "ab",
        // "c" and "a", "bc" would join to the same string.
        if (i > 0) joined += '\n';
        joined += keys[i];
    }
    const auto digest = crypto::sha256(crypto::bytesOf(joined));
    return crypto::toHex(std::span(digest).first(4));
}

// The clock is held by reference and must outlive the repository. A negative ceiling becomes 0.
LibraryRepository::LibraryRepository(std::shared_ptr<LibraryDatabase> database, Clock& clock,
                                     std::int64_t albumCeiling, std::int64_t replyByteCeiling)
    : database_(std::move(database)),
      clock_(clock),
      albumCeiling_(std::max<std::int64_t>(albumCeiling, 0)),
      replyByteCeiling_(std::max<std::int64_t>(replyByteCeiling, 0)) {}

void LibraryRepository::clearServerIndex(const std::string& serverID) noexcept {
    // The method is noexcept, so an exception leaving it would end the program. The second handler
    // takes whatever does not derive from std::exception.
    try {
        database_->transaction([&](LibraryDatabase::Operations& operations) { operations.deleteServerData(serverID); });
    } catch (const std::exception& error) {
        runtimeLog("library", "disconnect-index-clear=failed reason=" + describe(error));
    } catch (...) {
        runtimeLog("library", "disconnect-index-clear=failed reason=unknown");
    }
}

LibraryPresentationSnapshot LibraryRepository::buildPresentation(const std::optional<std::string>& serverID,
                                                                 std::int64_t catalogRevision,
                                                                 std::int64_t presentationRevision, bool useKnowledge) {
    const Date start = clock_.wallNow();
    Date lap = start;

    std::vector<Album> albums = database_->albums(std::nullopt, serverID);
    const std::int64_t albumsMs = lapMilliseconds(lap, clock_.wallNow());
    std::vector<Artist> artists = database_->artists(std::nullopt, serverID);
    const std::int64_t artistsMs = lapMilliseconds(lap, clock_.wallNow());

    LibraryHome home = buildLibraryHome(albums, artists, text::dayOfYear(clock_.wallNow()));
    const std::int64_t homeMs = lapMilliseconds(lap, clock_.wallNow());

    // These are copies, so each list starts as the home's own and is replaced only if the
    // knowledge store has something for its kind.
    std::vector<LibraryTag> genres = home.genres;
    std::vector<LibraryTag> decades = home.decades;
    std::vector<LibraryTag> cultures = home.cultures;
    const std::size_t taxonomyCount = home.genres.size();
    std::string source = "taxonomy";
    std::string digestLabel = "none";
    std::size_t knowledgeCount = 0;
    if (useKnowledge) {
        // A store that cannot say its digest does not stop the build.
        try {
            if (const auto store = database_->knowledgeStore()) {
                // A digest shorter than eight characters is taken whole, since substr from
                // position 0 cannot be out of range.
                if (const auto digest = store->activeInputDigest()) digestLabel = digest->substr(0, 8);
            }
        } catch (...) {
            digestLabel = "none";
        }
        // This read stands outside the try block on purpose: its errors reach the caller, while a
        // missing digest only costs a label in the log.
        const auto knowledgeTags = database_->knowledgeTags();
        auto knowledgeGenres = ofKind(knowledgeTags, LibraryTag::Kind::genre);
        auto knowledgeDecades = ofKind(knowledgeTags, LibraryTag::Kind::decade);
        auto knowledgeCultures = ofKind(knowledgeTags, LibraryTag::Kind::culture);
        knowledgeCount = knowledgeGenres.size();
        if (!knowledgeGenres.empty()) {
            // The source describes the genres alone. If the store has decades but no genres, the
            // decades are replaced and the source still reads "taxonomy".
            source = "knowledge";
            genres = std::move(knowledgeGenres);
        }
        if (!knowledgeDecades.empty()) decades = std::move(knowledgeDecades);
        if (!knowledgeCultures.empty()) cultures = std::move(knowledgeCultures);
    }
    const std::string fingerprint = knowledgeFingerprint(genres);
    if (source == "knowledge" || isVerboseDiagnosticsEnabled()) {
        runtimeLog("presentation", "tags source=" + source + " catalogGen=" + std::to_string(catalogRevision) +
                                       " knowledge=" + (useKnowledge ? "true" : "false") +
                                       " knowledgeDigest=" + digestLabel +
                                       " taxonomyCount=" + std::to_string(taxonomyCount) +
                                       " knowledgeCount=" + std::to_string(knowledgeCount) +
                                       " publishedCount=" + std::to_string(genres.size()) +
                                       " fingerprint=" + fingerprint + " albums=" + std::to_string(albums.size()));
    }
    const std::int64_t knowledgeMs = lapMilliseconds(lap, clock_.wallNow());

    std::vector<Album> recentlyPlayed;
    // Without a server there is nothing to ask for, and the list stays empty.
    if (serverID) recentlyPlayed = database_->recentlyPlayedAlbums(*serverID, kRecentlyPlayedLimit);
    const std::int64_t recentMs = lapMilliseconds(lap, clock_.wallNow());

    home.recentlyPlayed = std::move(recentlyPlayed);
    const std::size_t publishedGenres = genres.size();
    home.genres = std::move(genres);
    home.decades = std::move(decades);
    home.cultures = std::move(cultures);

    // The counts are taken before the lists are moved into the snapshot, because the log line
    // below still needs them.
    const std::size_t albumCount = albums.size();
    const std::size_t artistCount = artists.size();
    LibraryPresentationSnapshot snapshot(catalogRevision, presentationRevision, std::move(albums), std::move(artists),
                                         std::move(home));
    const std::int64_t snapshotMs = lapMilliseconds(lap, clock_.wallNow());
    // A second lap variable starting at the first instant measures the whole build and leaves the
    // phase laps alone.
    Date total = start;
    const std::int64_t totalMs = lapMilliseconds(total, clock_.wallNow());

    runtimeLog("presentation", "build albumsMs=" + std::to_string(albumsMs) + " artistsMs=" + std::to_string(artistsMs) +
                                   " homeMs=" + std::to_string(homeMs) + " knowledgeMs=" + std::to_string(knowledgeMs) +
                                   " recentMs=" + std::to_string(recentMs) + " snapshotMs=" +
                                   std::to_string(snapshotMs) + " totalMs=" + std::to_string(totalMs) +
                                   " albums=" + std::to_string(albumCount) + " artists=" + std::to_string(artistCount) +
                                   " genres=" + std::to_string(publishedGenres) + " fingerprint=" + fingerprint +
                                   " knowledge=" + (useKnowledge ? "true" : "false"));
    return snapshot;
}

}  // namespace nadrel
