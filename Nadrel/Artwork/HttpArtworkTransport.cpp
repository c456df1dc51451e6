#include "Nadrel/Artwork/HttpArtworkTransport.hpp"

#include "Platform/Errors/Error.hpp"

namespace nadrel {

HttpArtworkTransport::HttpArtworkTransport(http::HttpSessionConfiguration configuration)
    : session_(configuration), artistSession_(configuration) {}

void HttpArtworkTransport::send(http::HttpRequest request, bool isArtist, std::stop_token stop,
                                std::function<void(Result)> done) {
    auto& session = isArtist ? artistSession_ : session_;
    auto& workers = isArtist ? artistWorkers_ : sessionWorkers_;
    workers.submit([&session, request = std::move(request), stop = std::move(stop),
                    done = std::move(done)](std::stop_token poolStop) mutable {
        Result result;
        try {
            if (poolStop.stop_requested()) throw CancellationError();
            result.response = session.perform(request, stop);
        } catch (...) {
            result.error = std::current_exception();
        }
        done(std::move(result));
    });
}

}  // namespace nadrel
