#pragma once

#include "Platform/Json/EnumText.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "Platform/Time/Date.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nadrel {

enum class ServerProtocolBaseline { subsonic, openSubsonic };

template <>
struct EnumText<ServerProtocolBaseline> {
    static constexpr std::array cases{
        std::pair{ServerProtocolBaseline::subsonic, std::string_view("subsonic")},
        std::pair{ServerProtocolBaseline::openSubsonic, std::string_view("openSubsonic")},
    };
};

/// The OpenSubsonic extensions the program knows; the extension name of each
/// is its raw text.
enum class OpenSubsonicCapability { songLyrics, transcodeOffset, transcoding, sonicSimilarity };

template <>
struct EnumText<OpenSubsonicCapability> {
    static constexpr std::array cases{
        std::pair{OpenSubsonicCapability::songLyrics, std::string_view("songLyrics")},
        std::pair{OpenSubsonicCapability::transcodeOffset, std::string_view("transcodeOffset")},
        std::pair{OpenSubsonicCapability::transcoding, std::string_view("transcoding")},
        std::pair{OpenSubsonicCapability::sonicSimilarity, std::string_view("sonicSimilarity")},
    };
};

/// What the connected server supports, as the capability probe found it.
/// Reading JSON is lenient: only "discoveredAt" is required.
struct ServerCapabilities {
    std::optional<std::string> serverVersion;
    ServerProtocolBaseline protocolBaseline = ServerProtocolBaseline::subsonic;
    std::set<std::string> extensions;
    std::map<std::string, std::vector<std::int64_t>> extensionVersions;
    std::set<std::string> serverSpecificCapabilities;
    Date discoveredAt;

    /// Whether the server lists the extension at `minimumVersion` or later; an
    /// extension listed without versions counts as version 1.
    bool supports(OpenSubsonicCapability capability, std::int64_t minimumVersion) const;
    /// The one-line text of the capabilities log.
    std::string logDescription() const;

    bool operator==(const ServerCapabilities&) const = default;
};

void to_json(json::Json& out, const ServerCapabilities& value);
void from_json(const json::Json& in, ServerCapabilities& value);

/// The capabilities as the library view model publishes them.
struct ServerCapabilityRegistry {
    ServerCapabilities snapshot;

    std::string logDescription() const { return snapshot.logDescription(); }
    bool operator==(const ServerCapabilityRegistry&) const = default;
};

}  // namespace nadrel
