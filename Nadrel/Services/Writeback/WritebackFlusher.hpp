#pragma once

#include "Nadrel/Services/Writeback/WritebackOutbox.hpp"
#include "Platform/Concurrency/Clock.hpp"
#include "Platform/Concurrency/Mutex.hpp"

#include <condition_variable>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace nadrel {

class LastFMWebService;
class NadrelLastFMAccountStore;
struct NavidromeClient;

/// Delivers the due outbox entries of one server: stars, unstars and plays
/// to the music server, scrobbles to Last.fm. Each pass walks a snapshot of
/// the due entries in queue order; a delivered entry is removed, and the
/// first failure records a retry (with back-off) and ends the pass.
///
/// Passes never overlap: a call that arrives while a pass runs waits for it
/// and then takes its own, fresh snapshot, so no entry is delivered twice.
/// Blocking: run it on a worker. Thread-safe.
class WritebackFlusher {
public:
    /// The account store and the web service must outlive the flusher.
    WritebackFlusher(NadrelLastFMAccountStore& account, const LastFMWebService& lastFM,
                     Clock& clock = SteadyClock::shared());

    /// One pass for the server. Never throws: failures are recorded in the
    /// outbox and logged. When `stop` is requested (also while waiting for
    /// a running pass) the pass ends before its next entry.
    void flush(const std::string& serverID, const NavidromeClient& client, WritebackOutbox& outbox,
               std::stop_token stop = {});

    /// Observes a call that starts waiting for a running pass (tests).
    void setOnWaitForRunningPass(std::function<void()> observer);

    /// A number text of the outbox metadata: the whole text must be a
    /// floating-point number (decimal, hexadecimal, infinity or NaN forms;
    /// no leading space); none otherwise.
    static std::optional<double> parseNumber(const std::string& text);

private:
    enum class Outcome { delivered, skipped };
    Outcome deliver(const WritebackOutbox::Entry& entry, const NavidromeClient& client, std::stop_token stop);
    Outcome deliverLastFM(const WritebackOutbox::Entry& entry, std::stop_token stop);
    void runPass(const std::string& serverID, const NavidromeClient& client, WritebackOutbox& outbox,
                 std::stop_token stop);

    NadrelLastFMAccountStore& account_;
    const LastFMWebService& lastFM_;
    Clock& clock_;
    Mutex mutex_;
    std::condition_variable_any passEnded_;
    bool passRunning_ GUARDED_BY(mutex_) = false;
    std::function<void()> onWait_ GUARDED_BY(mutex_);
};

}  // namespace nadrel
