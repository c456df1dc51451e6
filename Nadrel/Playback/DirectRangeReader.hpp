#pragma once

#include "Nadrel/Playback/DirectRangeResourceLoader.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>

namespace nadrel {

/// Blocking reads over a byte-range loader, for readers that pull data on a
/// worker thread of their own: a demuxer's read callback, a DSD block
/// reader, a media pipeline's need-data handler. Each call is one loading
/// request; calls from several threads may run at once.
class DirectRangeReader {
public:
    /// The loader must outlive the reader.
    explicit DirectRangeReader(DirectRangeResourceLoader& loader) : loader_(loader) {}

    /// The resource's total length and MIME type, by the two-byte probe.
    /// Throws DirectRangeLoaderError or http::HttpError as the loader
    /// finished the probe; CancellationError when `stop` is requested or
    /// the loader's cancelAll dropped it.
    DirectRangeResourceLoader::ContentInformation probe(std::stop_token stop = {});

    /// Fills `out` with the bytes from `offset` on; an empty span returns
    /// at once. Throws as probe does. When `stop` is requested the request
    /// is cancelled and no late byte is written into `out`.
    void read(std::int64_t offset, std::span<std::byte> out, std::stop_token stop = {});

private:
    DirectRangeResourceLoader& loader_;
};

}  // namespace nadrel
