#include "Nadrel/Services/LastFM/NadrelLastFMAuthCoordinator.hpp"

#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Services/LastFM/BrowserLauncher.hpp"
#include "Nadrel/Services/LastFM/LastFMError.hpp"
#include "Nadrel/Services/LastFM/LastFMWebService.hpp"
#include "Nadrel/Services/LastFM/NadrelLastFMAccountStore.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/Crypto/Random.hpp"
#include "Platform/Http/LoopbackCallbackListener.hpp"
#include "Platform/Http/UrlComponents.hpp"

namespace nadrel {
namespace {

constexpr const char* kCallbackPath = "/auth";

// Compares without stopping at the first difference, so the time taken
// tells nothing about how much of a guessed nonce was right.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string queryItem(const std::map<std::string, std::string>& query, const char* name) {
    const auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

}  // namespace

NadrelLastFMAuthCoordinator::NadrelLastFMAuthCoordinator(const LastFMWebService& lastFM,
                                                         NadrelLastFMAccountStore& account, BrowserLauncher& browser)
    : lastFM_(lastFM), account_(account), browser_(browser) {}

NadrelLastFMAuthCoordinator::~NadrelLastFMAuthCoordinator() = default;

std::optional<std::string> NadrelLastFMAuthCoordinator::authorizationURL(const LastFMConfiguration& configuration,
                                                                         const std::string& token,
                                                                         const std::string& callback) {
    auto address = http::UrlComponents::parse(configuration.authorizationPageURL);
    if (!address || !address->setQueryItems({{"api_key", configuration.apiKey}, {"token", token}, {"cb", callback}}))
        return std::nullopt;
    return address->text();
}

std::optional<std::string> NadrelLastFMAuthCoordinator::pendingToken() const {
    MutexLock lock(mutex_);
    return pendingToken_;
}

bool NadrelLastFMAuthCoordinator::isAttemptRunning() const {
    MutexLock lock(mutex_);
    return attemptRunning_;
}

void NadrelLastFMAuthCoordinator::finishAuthorization() {
    {
        MutexLock lock(mutex_);
        if (!pageShown_ || wake_ != Wake::none) return;
        wake_ = Wake::finished;
    }
    changed_.notify_all();
}

void NadrelLastFMAuthCoordinator::endAttempt() {
    {
        MutexLock lock(mutex_);
        attemptRunning_ = false;
        pendingToken_.reset();
        nonce_.clear();
        pageShown_ = false;
        wake_ = Wake::none;
    }
    changed_.notify_all();
}

void NadrelLastFMAuthCoordinator::connect(std::stop_token stop) {
    {
        MutexLock lock(mutex_);
        // The page of the running attempt stays valid; a second one would
        // replace its token under it.
        if (attemptRunning_) throw LastFMError::attemptInProgress();
        attemptRunning_ = true;
    }
    struct EndAttempt {
        NadrelLastFMAuthCoordinator& coordinator;
        ~EndAttempt() { coordinator.endAttempt(); }
    } endAttempt{*this};

    const auto token = lastFM_.requestToken(stop);
    const auto nonce = crypto::toHex(crypto::randomBytes(16));
    {
        MutexLock lock(mutex_);
        pendingToken_ = token;
        nonce_ = nonce;
    }
    // The listener lives for this attempt only and answers on 127.0.0.1;
    // any local process can reach it, and it refuses what is not a
    // well-formed bodiless request on its own.
    http::LoopbackCallbackListener listener(
        [this](const http::HttpRequestHead& request) { return serveCallback(request); });
    const auto callback = listener.origin() + kCallbackPath + "?nonce=" + nonce;
    const auto page = authorizationURL(lastFM_.configuration(), token, callback);
    if (!page) throw LastFMError::browserUnavailable();
    {
        // Shown from here on: the browser may come back before open()
        // returns.
        MutexLock lock(mutex_);
        pageShown_ = true;
    }
    if (!browser_.open(*page)) throw LastFMError::browserUnavailable();

    Wake wake = Wake::none;
    [&]() NO_THREAD_SAFETY_ANALYSIS {
        std::unique_lock lock(mutex_.native());
        changed_.wait(lock, stop, [&]() NO_THREAD_SAFETY_ANALYSIS { return wake_ != Wake::none; });
        wake = wake_;
        pageShown_ = false;
    }();
    if (wake == Wake::none) throw CancellationError();
    // Both a callback (it carried the pending token or none) and a closed
    // page exchange the pending token.
    completeSession(token, stop);
}

void NadrelLastFMAuthCoordinator::completeSession(const std::string& token, std::stop_token stop) {
    const auto session = lastFM_.fetchSession(token, std::move(stop));
    account_.storeSession(session.key, session.name);
}

http::LoopbackCallbackReply NadrelLastFMAuthCoordinator::serveCallback(const http::HttpRequestHead& request) {
    if (request.path() != kCallbackPath) return {404, "Not found."};
    const auto query = request.query();
    const auto nonce = queryItem(query, "nonce");
    const auto token = queryItem(query, "token");
    const char* refusal = nullptr;
    {
        MutexLock lock(mutex_);
        if (!pageShown_ || wake_ != Wake::none || nonce_.empty() || !sameSecret(nonce, nonce_)) {
            refusal = "nonce";
        } else if (!token.empty() && (!pendingToken_ || !sameSecret(token, *pendingToken_))) {
            refusal = "token-mismatch";
        } else {
            wake_ = Wake::callback;
        }
    }
    if (refusal) {
        // Neither the nonce nor the token is written: both are secrets of a
        // sign-in.
        runtimeLog("lastfm", std::string("callback=refused reason=") + refusal);
        return {403, "This sign-in link is not valid for the current Last.fm connection."};
    }
    changed_.notify_all();
    return {200, "Nadrel is connecting to Last.fm. You can close this window."};
}

}  // namespace nadrel
