/*
 * Works through the due outbox entries of one server and sends each to the music server or to
 * Last.fm. flush() admits one caller at a time through passRunning_ and the condition variable,
 * then runPass() takes a snapshot, hands each entry to deliver() and removes it from the outbox
 * once it went out. Failures travel as exceptions from the two clients up to runPass(), which
 * books a retry and ends the pass. A skipped outcome is neither success nor failure: the entry
 * stays queued with its attempt count unchanged.
 */
#include "Nadrel/Services/Writeback/WritebackFlusher.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Nadrel/Services/LastFM/LastFMWebService.hpp"
#include "Nadrel/Services/LastFM/NadrelLastFMAccountStore.hpp"
#include "Platform/Http/HttpError.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace nadrel {
namespace {

// The C locale for number texts, whatever locale the program runs in.
locale_t numberLocale() {
    // Created once, on the first call, and kept for the whole run, so no caller may free it.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// A whole number of the double when it is finite and fits in 64 bits.
std::optional<std::int64_t> wholeNumber(double value) {
    // 2^63 is the first double beyond the range.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        return std::nullopt;
    // The cast drops the fraction toward zero; outside the 64-bit range it would be undefined
    // behaviour, hence the check before it.
    return static_cast<std::int64_t>(value);
}

}  // namespace

WritebackFlusher::WritebackFlusher(NadrelLastFMAccountStore& account, const LastFMWebService& lastFM, Clock& clock)
    : account_(account), lastFM_(lastFM), clock_(clock) {}

void WritebackFlusher::setOnWaitForRunningPass(std::function<void()> observer) {
    MutexLock lock(mutex_);
    onWait_ = std::move(observer);
}

std::optional<double> WritebackFlusher::parseNumber(const std::string& text) {
    // strtod_l skips leading space by itself, so that is refused here. An empty text would pass
    // the end check below and come out as 0.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    // With the program's own locale, one that writes a decimal comma would stop at the point in
    // "215.5", and the end check would then refuse a good number.
    const double value = strtod_l(text.c_str(), &end, numberLocale());
    // Parsing must have used up the whole text: "12abc" stops after two characters and gives none.
    // An overflowing number still comes through, as infinity, so callers must check for finite
    // values.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

void WritebackFlusher::flush(const std::string& serverID, const NavidromeClient& client, WritebackOutbox& outbox,
                             std::stop_token stop) {
    // One pass at a time: two passes on one snapshot would deliver an entry
    // twice (a second star is harmless, a second scrobble is not).
    const bool mayRun = [&]() NO_THREAD_SAFETY_ANALYSIS {
        std::unique_lock lock(mutex_.native());
        // The observer is copied under the lock and called without it, so it may call back into
        // the flusher without locking itself out. The running pass may end meanwhile; the wait
        // below tests the flag again under the lock.
        if (passRunning_ && onWait_) {
            const auto observer = onWait_;
            lock.unlock();
            observer();
            lock.lock();
        }
        // Returns when no pass runs or when a stop is requested, whichever comes first.
        passEnded_.wait(lock, stop, [&]() NO_THREAD_SAFETY_ANALYSIS { return !passRunning_; });
        // A stop wins even when the slot is free. passRunning_ is left alone here, because it may
        // belong to another caller's pass.
        if (stop.stop_requested()) return false;
        passRunning_ = true;
        return true;
    }();
    if (!mayRun) return;
    runPass(serverID, client, outbox, stop);
    {
        MutexLock lock(mutex_);
        passRunning_ = false;
    }
    // Every waiter wakes; the first to get the lock sets passRunning_ again and the rest go back
    // to waiting.
    passEnded_.notify_all();
}

void WritebackFlusher::runPass(const std::string& serverID, const NavidromeClient& client, WritebackOutbox& outbox,
                               std::stop_token stop) {
    // The entries are copies, so the outbox is not locked during the requests and can take new
    // entries meanwhile. Those wait for a later pass.
    const auto snapshot = outbox.dueEntries(serverID, clock_.wallNow());
    for (const auto& entry : snapshot) {
        if (stop.stop_requested()) return;
        std::string failure;
        try {
            if (deliver(entry, client, stop) == Outcome::skipped) continue;
            // Inside the try on purpose: a removal that cannot be saved throws and is handled like
            // a failed delivery.
            outbox.remove(entry.id);
            continue;
        } catch (const CancellationError&) {
            // A cancelled request is not a failed attempt: the entry keeps its count and due time.
            return;
        } catch (const Error& error) {
            failure = error.description();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        try {
            outbox.markFailed(entry.id, failure, clock_.wallNow());
        } catch (const std::exception&) {
            // The new attempt count stays in memory and reaches the file
            // with the next successful save.
        }
        // The entry is a snapshot copy that still holds the old count, so one is added for the
        // attempt that just failed.
        runtimeLog("writeback", "kind=" + std::string(rawValue(entry.kind)) +
                                    " retry=scheduled attempts=" + std::to_string(entry.attempts + 1));
        // The failed entry is no longer due until its back-off ends, so the next pass can get past
        // it to the entries behind it.
        return;
    }
}

WritebackFlusher::Outcome WritebackFlusher::deliver(const WritebackOutbox::Entry& entry,
                                                    const NavidromeClient& client, std::stop_token stop) {
    using Kind = WritebackOutbox::Kind;
    // Success is simply that the request returned; a failure has to arrive as an exception.
    const auto send = [&](const char* endpoint, NavidromeParameters parameters) {
        client.request<EmptyResponse>(endpoint, parameters, NavidromeRequestClass::metadataLight, stop);
        return Outcome::delivered;
    };
    switch (entry.kind) {
        case Kind::starAlbum: return send("star.view", {{"albumId", entry.entityID}});
        case Kind::unstarAlbum: return send("unstar.view", {{"albumId", entry.entityID}});
        case Kind::starArtist: return send("star.view", {{"artistId", entry.entityID}});
        case Kind::unstarArtist: return send("unstar.view", {{"artistId", entry.entityID}});
        // With submission set to true the server counts a finished play and not a "now playing"
        // notice.
        case Kind::scrobble: return send("scrobble.view", {{"id", entry.entityID}, {"submission", "true"}});
        case Kind::lastFMScrobble: return deliverLastFM(entry, stop);
    }
    return Outcome::skipped;
}

WritebackFlusher::Outcome WritebackFlusher::deliverLastFM(const WritebackOutbox::Entry& entry, std::stop_token stop) {
    // With scrobbling switched off the entry waits in the queue and goes out in a later pass once
    // it is on again.
    if (!account_.isScrobbleEnabled()) return Outcome::skipped;
    const auto malformed = [] { return http::HttpError(http::URLErrorCode::cannotParseResponse); };
    if (!entry.metadata || entry.metadata->empty()) throw malformed();
    const auto& metadata = *entry.metadata;
    const auto artist = metadata.find("artist");
    const auto title = metadata.find("title");
    if (artist == metadata.end() || title == metadata.end()) throw malformed();
    // A missing key reads as "0", so an entry without a duration passes the checks and is sent
    // without one, while a duration that is present but unparsable fails.
    const auto text = [&](const char* key) {
        const auto it = metadata.find(key);
        return it == metadata.end() ? std::string("0") : it->second;
    };
    const auto duration = parseNumber(text("duration"));
    const auto timestamp = parseNumber(text("timestamp"));
    // A value that parses but is not finite or leaves the 64-bit range can
    // only come from an edited file; it fails like an unparsable one.
    const auto seconds = timestamp ? wholeNumber(std::trunc(*timestamp)) : std::nullopt;
    if (!seconds || !duration || !std::isfinite(*duration)) throw malformed();
    std::optional<std::int64_t> length;
    if (*duration > 0) {
        // Rounded to whole seconds, halves away from zero: 215.5 is sent as 216. Zero or negative
        // durations leave length empty and the parameter out.
        length = wholeNumber(std::round(*duration));
        if (!length) throw malformed();
    }

    // Asked for after the checks, so a malformed entry fails even when nobody is signed in, while
    // a well-formed one just waits for a session.
    const auto sessionKey = account_.sessionKey();
    if (!sessionKey) return Outcome::skipped;

    LastFMWebService::Parameters parameters{{"method", "track.scrobble"},
                                            {"sk", *sessionKey},
                                            {"artist", artist->second},
                                            {"track", title->second},
                                            {"timestamp", std::to_string(*seconds)}};
    if (const auto album = metadata.find("album"); album != metadata.end() && !album->second.empty())
        parameters["album"] = album->second;
    if (length) parameters["duration"] = std::to_string(*length);
    lastFM_.signedPost(std::move(parameters), stop);
    return Outcome::delivered;
}

}  // namespace nadrel
