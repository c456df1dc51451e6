#pragma once

#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Crypto/Uuid.hpp"
#include "Platform/Json/EnumText.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Time/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// The persistent queue of changes that must still reach the music server or
/// Last.fm: stars, unstars, plays and Last.fm scrobbles of every server, in
/// "writeback-outbox.json". An actor: each operation runs whole under the
/// lock and writes the file before it returns; the lock is never held
/// across anything but the file write of the operation itself.
///
/// An entry leaves the queue only when it was delivered or when a later
/// opposite change (unstar after star) replaces it: there is no attempt
/// limit and no expiry.
class WritebackOutbox {
public:
    enum class Kind { starAlbum, unstarAlbum, starArtist, unstarArtist, scrobble, lastFMScrobble };

    struct Entry {
        Uuid id;
        std::string serverID;
        Kind kind = Kind::starAlbum;
        std::string entityID;
        Date createdAt;
        std::int64_t attempts = 0;
        Date nextAttemptAt;
        std::optional<std::string> lastError;
        std::optional<std::map<std::string, std::string>> metadata;

        bool operator==(const Entry&) const = default;
    };

    static constexpr const char* kFileName = "writeback-outbox.json";
    /// Cut of `lastError`, in user-perceived characters.
    static constexpr std::size_t kLastErrorLimit = 300;

    /// The folder defaults to the application-support folder. A file that
    /// cannot be read or decoded is moved aside (never overwritten) and the
    /// queue starts empty. Throws files::FileError when the folder cannot be
    /// created. `clock` gives the creation times; it must outlive the outbox.
    explicit WritebackOutbox(std::optional<std::filesystem::path> folder = std::nullopt,
                             Clock& clock = SteadyClock::shared());

    const std::filesystem::path& url() const noexcept { return url_; }

    /// Removes an opposite entry of the same server and entity, then appends
    /// a new entry unless one of the same kind is already queued (then
    /// nothing is written). Throws files::FileError when saving fails; the
    /// change stays in memory.
    void enqueue(const std::string& serverID, Kind kind, const std::string& entityID);

    /// Appends a Last.fm scrobble with its details unless one for the same
    /// server and track is queued; the check and the append are one step.
    /// Returns whether an entry was added. Throws files::FileError.
    bool enqueueLastFMScrobble(const std::string& serverID, const std::string& trackID,
                               std::map<std::string, std::string> metadata);

    /// Copies of the server's entries, in queue order.
    std::vector<Entry> entries(const std::string& serverID) const;
    /// Copies of the server's entries due at `time` (equal counts as due).
    std::vector<Entry> dueEntries(const std::string& serverID, Date time) const;

    /// One more failed attempt: back-off 30 s doubling to 960 s, then
    /// 1800 s from the seventh failure; `lastError` cut to 300 user-perceived
    /// characters. An id no longer queued changes nothing and writes nothing.
    /// Throws files::FileError when saving fails.
    void markFailed(const Uuid& id, const std::string& errorText, Date now);
    /// Removes the entry and saves (also when no entry had the id). Throws
    /// files::FileError; the entry then stays queued, as in the file.
    void remove(const Uuid& id);

    /// The wait after the given number of failures (1 or more), in seconds.
    static double backoffSeconds(std::int64_t attempts) noexcept;
    /// The first `limit` user-perceived characters of the text.
    static std::string prefixOfCharacters(const std::string& text, std::size_t limit);

private:
    void save() const REQUIRES(mutex_);

    std::filesystem::path url_;
    Clock& clock_;
    mutable Mutex mutex_;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

template <>
struct EnumText<WritebackOutbox::Kind> {
    static constexpr std::array cases{
        std::pair{WritebackOutbox::Kind::starAlbum, std::string_view("starAlbum")},
        std::pair{WritebackOutbox::Kind::unstarAlbum, std::string_view("unstarAlbum")},
        std::pair{WritebackOutbox::Kind::starArtist, std::string_view("starArtist")},
        std::pair{WritebackOutbox::Kind::unstarArtist, std::string_view("unstarArtist")},
        std::pair{WritebackOutbox::Kind::scrobble, std::string_view("scrobble")},
        std::pair{WritebackOutbox::Kind::lastFMScrobble, std::string_view("lastFMScrobble")},
    };
};

void to_json(json::Json& out, const WritebackOutbox::Entry& value);
void from_json(const json::Json& in, WritebackOutbox::Entry& value);

}  // namespace nadrel
