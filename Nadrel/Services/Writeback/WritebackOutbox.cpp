/*
 * Holds the queued changes in memory and mirrors them in one JSON file, which each save rewrites
 * whole. The enqueue methods append entries that are due at once; the flusher reads copies through
 * dueEntries() and reports back by id with remove() or markFailed(). Because it works on copies,
 * an entry can leave the queue while it is being delivered, and both methods accept an id that is
 * gone. Times are wall-clock times, since they must still make sense after a restart.
 */
#include "Nadrel/Services/Writeback/WritebackOutbox.hpp"

#include "Nadrel/Services/StoreFile.hpp"
#include "Platform/Paths/XdgPaths.hpp"
#include "Platform/Text/GraphemeClusters.hpp"

#include <algorithm>

namespace nadrel {
namespace {

// Only stars and unstars cancel each other; a play that happened cannot be taken back, so both
// scrobble kinds have no opposite.
std::optional<WritebackOutbox::Kind> oppositeOf(WritebackOutbox::Kind kind) {
    using Kind = WritebackOutbox::Kind;
    switch (kind) {
        case Kind::starAlbum: return Kind::unstarAlbum;
        case Kind::unstarAlbum: return Kind::starAlbum;
        case Kind::starArtist: return Kind::unstarArtist;
        case Kind::unstarArtist: return Kind::starArtist;
        case Kind::scrobble:
        case Kind::lastFMScrobble: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void to_json(json::Json& out, const WritebackOutbox::Entry& v) {
    out = json::Json::object();
    json::put(out, "id", v.id.toString());
    json::put(out, "serverID", v.serverID);
    json::put(out, "kind", v.kind);
    json::put(out, "entityID", v.entityID);
    json::put(out, "createdAt", v.createdAt);
    json::put(out, "attempts", v.attempts);
    json::put(out, "nextAttemptAt", v.nextAttemptAt);
    json::putOptional(out, "lastError", v.lastError);
    json::putOptional(out, "metadata", v.metadata);
}

void from_json(const json::Json& in, WritebackOutbox::Entry& v) {
    const auto idText = json::required<std::string>(in, "id");
    const auto id = Uuid::parse(idText);
    // Throwing here fails the decoding of the whole list, not just of this entry.
    if (!id) throw json::DecodingError("\"id\" is not a UUID");
    v.id = *id;
    v.serverID = json::required<std::string>(in, "serverID");
    v.kind = json::required<WritebackOutbox::Kind>(in, "kind");
    v.entityID = json::required<std::string>(in, "entityID");
    v.createdAt = json::required<Date>(in, "createdAt");
    // Older entries may lack the retry fields: such an entry is due at once.
    v.attempts = json::optional<std::int64_t>(in, "attempts").value_or(0);
    v.nextAttemptAt = json::optional<Date>(in, "nextAttemptAt").value_or(v.createdAt);
    v.lastError = json::optional<std::string>(in, "lastError");
    v.metadata = json::optional<std::map<std::string, std::string>>(in, "metadata");
}

WritebackOutbox::WritebackOutbox(std::optional<std::filesystem::path> folder, Clock& clock)
    : clock_(clock) {
    const auto directory = folder ? *folder : paths::applicationSupportDirectory();
    // Must come before any save, which writes into this folder.
    files::ensureDirectory(directory);
    url_ = directory / kFileName;
    auto loaded = services::loadStoreFile<std::vector<Entry>>(url_, "writeback");
    MutexLock lock(mutex_);
    if (loaded) entries_ = std::move(*loaded);
}

// Writes entries_ as it stands, so callers change the list first and keep the lock until the file
// is written.
void WritebackOutbox::save() const {
    files::saveJson(url_, entries_);
}

void WritebackOutbox::enqueue(const std::string& serverID, Kind kind, const std::string& entityID) {
    MutexLock lock(mutex_);
    // Example: with a star for album X queued, an unstar for X drops the star and is itself
    // appended. It is still sent, because a running pass may already hold a copy of the star and
    // deliver it.
    if (const auto opposite = oppositeOf(kind)) {
        std::erase_if(entries_, [&](const Entry& entry) {
            return entry.serverID == serverID && entry.entityID == entityID && entry.kind == *opposite;
        });
    }
    // The entry already queued keeps its id, attempt count and back-off; asking again does not
    // make it due earlier.
    const bool queued = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.serverID == serverID && entry.entityID == entityID && entry.kind == kind;
    });
    if (queued) return;
    // One clock reading serves as creation time and first due time, so a new entry is due from the
    // moment it exists.
    const Date now = clock_.wallNow();
    entries_.push_back(Entry{Uuid::random(), serverID, kind, entityID, now, 0, now, std::nullopt, std::nullopt});
    save();
}

bool WritebackOutbox::enqueueLastFMScrobble(const std::string& serverID, const std::string& trackID,
                                            std::map<std::string, std::string> metadata) {
    MutexLock lock(mutex_);
    // Looks only for the Last.fm kind: a plain scrobble of the same track is a separate entry with
    // its own delivery.
    const bool queued = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        return entry.serverID == serverID && entry.entityID == trackID && entry.kind == Kind::lastFMScrobble;
    });
    if (queued) return false;
    const Date now = clock_.wallNow();
    entries_.push_back(
        Entry{Uuid::random(), serverID, Kind::lastFMScrobble, trackID, now, 0, now, std::nullopt, std::move(metadata)});
    save();
    return true;
}

std::vector<WritebackOutbox::Entry> WritebackOutbox::entries(const std::string& serverID) const {
    MutexLock lock(mutex_);
    std::vector<Entry> out;
    for (const auto& entry : entries_)
        if (entry.serverID == serverID) out.push_back(entry);
    return out;
}

// The result keeps queue order and is not sorted by due time, so an old entry whose back-off has
// ended comes before newer ones.
std::vector<WritebackOutbox::Entry> WritebackOutbox::dueEntries(const std::string& serverID, Date time) const {
    MutexLock lock(mutex_);
    std::vector<Entry> out;
    for (const auto& entry : entries_)
        if (entry.serverID == serverID && entry.nextAttemptAt <= time) out.push_back(entry);
    return out;
}

double WritebackOutbox::backoffSeconds(std::int64_t attempts) noexcept {
    // The clamp keeps the shift between 0 and 6, whatever count a file may hold; a count of 0
    // waits as long as a count of 1.
    const std::int64_t exponent = std::clamp<std::int64_t>(attempts - 1, 0, 6);
    // One failure gives 30 * 1 = 30 s, six give 30 * 32 = 960 s, and seven give 30 * 64 = 1920 s,
    // which the cap lowers to 1800 s.
    return std::min(30.0 * static_cast<double>(std::int64_t{1} << exponent), 1800.0);
}

std::string WritebackOutbox::prefixOfCharacters(const std::string& text, std::size_t limit) {
    // Without this, limit - 1 below would wrap around to a huge index.
    if (limit == 0) return {};
    const auto clusters = text::GraphemeClusters::split(text);
    if (clusters.size() <= limit) return text;
    // The clusters are views into the text, so the distance between the data pointers is a byte
    // offset. For "aéb" with a two-byte é and limit 2, the last kept cluster starts at byte 1 and
    // is 2 bytes long, so 3 bytes are kept and no character is split.
    const auto& last = clusters[limit - 1];
    return text.substr(0, static_cast<std::size_t>(last.data() - text.data()) + last.size());
}

void WritebackOutbox::markFailed(const Uuid& id, const std::string& errorText, Date now) {
    MutexLock lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.id == id; });
    // Happens when an opposite change removed the entry while it was being delivered.
    if (it == entries_.end()) return;
    // Stops at the largest value, since signed overflow is undefined. The count goes up before the
    // back-off is computed, so the first failure waits for one attempt, 30 s.
    if (it->attempts < std::numeric_limits<std::int64_t>::max()) ++it->attempts;
    it->nextAttemptAt = now.addingSeconds(backoffSeconds(it->attempts));
    it->lastError = prefixOfCharacters(errorText, kLastErrorLimit);
    save();
}

void WritebackOutbox::remove(const Uuid& id) {
    MutexLock lock(mutex_);
    // Works on a copy, so that a throwing save leaves entries_ as it was; the other operations
    // change memory first and then save.
    auto kept = entries_;
    std::erase_if(kept, [&](const Entry& entry) { return entry.id == id; });
    // The entry leaves memory only with the file: while the file still holds
    // it, the flusher records the failed save as a failed attempt and
    // delivers it again after the back-off.
    files::saveJson(url_, kept);
    entries_ = std::move(kept);
}

}  // namespace nadrel
