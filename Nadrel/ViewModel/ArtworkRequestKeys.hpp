#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nadrel {

// The names one artwork request of the view model is known by: the server
// part of the repository's cache key, the memory tier's colour key and the
// short key of the diagnostic lines. Pure functions, any thread.

/// For album covers: the active server's id; else the client's base
/// address in lower case; else the album's own server id.
std::string albumArtworkServerID(const std::optional<std::string>& activeServerID,
                                 const std::optional<std::string>& clientBaseURL, const std::string& albumServerID);

/// For artist images: the active server's id, else the artist's server id.
std::string artistArtworkServerID(const std::optional<std::string>& activeServerID,
                                  const std::string& artistServerID);

/// stableHexHash of "<itemServerID>|<coverID>|<pixelSize>".
std::string artworkDiagnosticKey(const std::string& itemServerID, const std::string& coverID,
                                 std::int64_t pixelSize);

}  // namespace nadrel
