#pragma once

#include "Nadrel/Artwork/ArtworkTransport.hpp"
#include "Platform/Concurrency/TaskPool.hpp"

namespace nadrel {

/// The two artwork sessions over libcurl: at most 4 transfers at a time for
/// covers and 1 for artist images (the per-host connection limits), no
/// cookies, no cache. Each request carries its own (lane) time-out.
class HttpArtworkTransport final : public ArtworkTransport {
public:
    static constexpr std::size_t kCoverConnections = 4;
    static constexpr std::size_t kArtistConnections = 1;

    explicit HttpArtworkTransport(http::HttpSessionConfiguration configuration = {});

    void send(http::HttpRequest request, bool isArtist, std::stop_token stop,
              std::function<void(Result)> done) override;

private:
    http::HttpSession session_;
    http::HttpSession artistSession_;
    // Declared after the sessions: the pools join their workers first.
    TaskPool sessionWorkers_{kCoverConnections};
    TaskPool artistWorkers_{kArtistConnections};
};

}  // namespace nadrel
