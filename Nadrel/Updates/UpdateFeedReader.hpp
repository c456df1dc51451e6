#pragma once

#include "Nadrel/Updates/UpdateFeed.hpp"
#include "Nadrel/Updates/UpdateFeedConfiguration.hpp"
#include "Platform/Http/HttpSession.hpp"

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace nadrel {

/// Fetches the update feed and its detached signature, checks the signature
/// against the build's Ed25519 key, and only then parses the feed. Nothing
/// it reads is ever run or downloaded further.
///
/// The signature is at the feed's address with ".sig" appended to its path:
/// the standard base64 text of the 64-byte Ed25519 signature over the feed's
/// exact bytes (surrounding white space ignored).
///
/// Blocking; call it on a worker thread. Thread-safe (one session shared by
/// calls).
class UpdateFeedReader {
public:
    struct Options {
        /// Feeds (and signatures) larger than this abort with -1103.
        std::size_t maxFeedBytes = 512 * 1024;
        /// A limit on each transfer as a whole, and its idle limit.
        double timeoutSeconds = 30;
        /// Plain http to 127.0.0.1, ::1 or localhost (tests' loopback server);
        /// every other address must be https.
        bool allowLoopbackHTTP = false;
        /// Trust store and clock of the session (tests).
        http::HttpSessionConfiguration session;
    };

    explicit UpdateFeedReader(Options options);
    ~UpdateFeedReader();
    UpdateFeedReader(const UpdateFeedReader&) = delete;
    UpdateFeedReader& operator=(const UpdateFeedReader&) = delete;

    /// The verified, parsed feed. Throws UpdateCheckError, or
    /// CancellationError when `stop` is requested.
    UpdateFeed read(const UpdateFeedConfiguration& configuration, std::stop_token stop = {});

    /// The signature's address for a feed address; none when it is not one.
    static std::optional<std::string> signatureURL(std::string_view feedURL);

private:
    std::string fetch(const std::string& address, std::stop_token stop);
    Options options_;
    std::unique_ptr<http::HttpSession> session_;
};

}  // namespace nadrel
