#pragma once

#include "Platform/Http/HttpRequest.hpp"
#include "Platform/Http/HttpSession.hpp"

#include <exception>
#include <functional>
#include <stop_token>

namespace nadrel {

/// Carries cover-art requests for the artwork repository: `session` for
/// covers, `artistSession` for the artist images loaded one at a time.
class ArtworkTransport {
public:
    /// The reply, or the transfer's failure (HttpError, CancellationError).
    struct Result {
        http::HttpResponse response;
        std::exception_ptr error;
    };

    virtual ~ArtworkTransport() = default;
    /// Starts one transfer and calls `done` exactly once, on any thread.
    /// A stop request aborts the transfer.
    virtual void send(http::HttpRequest request, bool isArtist, std::stop_token stop,
                      std::function<void(Result)> done) = 0;
};

}  // namespace nadrel
