// Server replies from outside, decoded as the envelopes of the catalogue
// endpoints. A reply may be refused only with json::DecodingError.
#include "Nadrel/Server/SubsonicWireTypes.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

template <typename Body>
void decodeAs(std::string_view bytes) {
    try {
        (void)nadrel::SubsonicEnvelope<Body>::decode(bytes);
    } catch (const nadrel::json::DecodingError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    decodeAs<nadrel::AlbumListResponse>(bytes);
    decodeAs<nadrel::ArtistsResponse>(bytes);
    decodeAs<nadrel::AlbumDetailResponse>(bytes);
    decodeAs<nadrel::ExtensionsResponse>(bytes);
    decodeAs<nadrel::ScanStatusResponse>(bytes);
    return 0;
}
