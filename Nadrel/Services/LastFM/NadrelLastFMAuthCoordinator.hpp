#pragma once

#include "Nadrel/Services/LastFM/LastFMConfiguration.hpp"
#include "Platform/Concurrency/Mutex.hpp"

#include <condition_variable>
#include <optional>
#include <stop_token>
#include <string>

namespace nadrel {

class BrowserLauncher;
class LastFMWebService;
class NadrelLastFMAccountStore;
namespace http {
struct HttpRequestHead;
struct LoopbackCallbackReply;
}  // namespace http

/// Links a Last.fm account with the web authorisation for desktop
/// applications: a request token, the authorisation page in the user's
/// browser, then the exchange of the token for a session stored in the
/// account store.
///
/// The page returns to a listener of this attempt on 127.0.0.1 (an
/// ephemeral port, path "/auth"; http::LoopbackCallbackListener, which
/// refuses malformed requests and bounds time and connections) whose
/// address carries a random nonce of this attempt; a callback with another
/// nonce, or with a token other than the pending one, is refused and logged
/// without its values. Closing the
/// page after approving is a normal way to finish: the settings sheet then
/// calls finishAuthorization(), which exchanges the pending token.
/// One attempt at a time. Thread-safe; connect() blocks (run it on a worker).
class NadrelLastFMAuthCoordinator {
public:
    /// Every argument must outlive the coordinator.
    NadrelLastFMAuthCoordinator(const LastFMWebService& lastFM, NadrelLastFMAccountStore& account,
                                BrowserLauncher& browser);
    ~NadrelLastFMAuthCoordinator();
    NadrelLastFMAuthCoordinator(const NadrelLastFMAuthCoordinator&) = delete;
    NadrelLastFMAuthCoordinator& operator=(const NadrelLastFMAuthCoordinator&) = delete;

    /// Runs one attempt; on return the account is linked. Throws
    /// LastFMError::attemptInProgress while another attempt runs (that one
    /// goes on), the errors of LastFMWebService::requestToken (no page is
    /// shown), LastFMError::browserUnavailable, the exchange's errors, and
    /// CancellationError when `stop` is requested while the page is shown.
    /// The account store changes only on success.
    void connect(std::stop_token stop = {});

    /// The user closed the page: exchange the pending token (it works when
    /// the user approved). Does nothing when no page is shown.
    void finishAuthorization();

    std::optional<std::string> pendingToken() const;
    bool isAttemptRunning() const;

    /// The authorisation page with "api_key", "token" and "cb", in this order.
    static std::optional<std::string> authorizationURL(const LastFMConfiguration& configuration,
                                                       const std::string& token, const std::string& callback);

private:
    enum class Wake { none, callback, finished };
    http::LoopbackCallbackReply serveCallback(const http::HttpRequestHead& request);
    void completeSession(const std::string& token, std::stop_token stop);
    void endAttempt();

    const LastFMWebService& lastFM_;
    NadrelLastFMAccountStore& account_;
    BrowserLauncher& browser_;
    mutable Mutex mutex_;
    std::condition_variable_any changed_;
    bool attemptRunning_ GUARDED_BY(mutex_) = false;
    std::optional<std::string> pendingToken_ GUARDED_BY(mutex_);
    std::string nonce_ GUARDED_BY(mutex_);
    bool pageShown_ GUARDED_BY(mutex_) = false;
    Wake wake_ GUARDED_BY(mutex_) = Wake::none;
};

}  // namespace nadrel
