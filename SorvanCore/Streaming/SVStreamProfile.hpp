#pragma once

#include "Platform/Json/EnumText.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <cstdint>
#include <optional>

namespace sorvan {

namespace json = nadrel::json;

/// What the server is asked to stream: the stored file or a transcode.
enum class SVStreamingFormat { original, opus, mp3 };

/// A streaming format with the bit rate (kbit/s) a transcoded format needs.
/// An opus or mp3 profile without a bit rate cannot be streamed; the
/// transcoded-stream request refuses it.
struct SVStreamProfile {
    SVStreamingFormat format = SVStreamingFormat::original;
    std::optional<std::int64_t> bitrateKbps;

    static const SVStreamProfile original;
    static const SVStreamProfile opus192;

    bool operator==(const SVStreamProfile&) const = default;
};

/// The network a stream is chosen for. The desktop monitor reports only
/// desktop or cellular.
enum class SVStreamNetworkContext { wifi, cellular, desktop, web };

/// The profile a policy chose for a context, with that context.
struct SVEffectiveStreamingIntent {
    SVStreamProfile requested;
    SVStreamNetworkContext network = SVStreamNetworkContext::desktop;
    bool operator==(const SVEffectiveStreamingIntent&) const = default;
};

/// One profile per kind of network; stored per server.
struct SVStreamingPolicy {
    SVStreamProfile wifi;
    SVStreamProfile cellular;
    SVStreamProfile webDefault;

    /// Original on Wi-Fi and desktop, Opus 192 on cellular and the web.
    static const SVStreamingPolicy& defaultPolicy();

    SVEffectiveStreamingIntent intent(SVStreamNetworkContext context) const;
    bool operator==(const SVStreamingPolicy&) const = default;
};

/// Why the stream being played differs from the one asked for.
enum class SVStreamFallbackReason { serverCapability, serverRejectedRequest, platformCapability, observedResponse };

struct SVEffectiveStream {
    SVStreamProfile requested;
    SVStreamProfile effective;
    std::optional<SVStreamFallbackReason> fallbackReason;
    bool operator==(const SVEffectiveStream&) const = default;
};

// JSON forms: enumerations as their raw texts (any other text is refused),
// {"format", "bitrateKbps"?} and {"wifi", "cellular", "webDefault"}, all
// keys required except the bit rate.
void to_json(json::Json& out, SVStreamingFormat value);
void from_json(const json::Json& in, SVStreamingFormat& value);
void to_json(json::Json& out, SVStreamNetworkContext value);
void from_json(const json::Json& in, SVStreamNetworkContext& value);
void to_json(json::Json& out, SVStreamFallbackReason value);
void from_json(const json::Json& in, SVStreamFallbackReason& value);
void to_json(json::Json& out, const SVStreamProfile& value);
void from_json(const json::Json& in, SVStreamProfile& value);
void to_json(json::Json& out, const SVStreamingPolicy& value);
void from_json(const json::Json& in, SVStreamingPolicy& value);
void to_json(json::Json& out, const SVEffectiveStreamingIntent& value);
void from_json(const json::Json& in, SVEffectiveStreamingIntent& value);
void to_json(json::Json& out, const SVEffectiveStream& value);
void from_json(const json::Json& in, SVEffectiveStream& value);

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::SVStreamingFormat> {
    static constexpr std::array cases{
        std::pair{sorvan::SVStreamingFormat::original, std::string_view("original")},
        std::pair{sorvan::SVStreamingFormat::opus, std::string_view("opus")},
        std::pair{sorvan::SVStreamingFormat::mp3, std::string_view("mp3")},
    };
};

template <>
struct nadrel::EnumText<sorvan::SVStreamNetworkContext> {
    static constexpr std::array cases{
        std::pair{sorvan::SVStreamNetworkContext::wifi, std::string_view("wifi")},
        std::pair{sorvan::SVStreamNetworkContext::cellular, std::string_view("cellular")},
        std::pair{sorvan::SVStreamNetworkContext::desktop, std::string_view("desktop")},
        std::pair{sorvan::SVStreamNetworkContext::web, std::string_view("web")},
    };
};

template <>
struct nadrel::EnumText<sorvan::SVStreamFallbackReason> {
    static constexpr std::array cases{
        std::pair{sorvan::SVStreamFallbackReason::serverCapability, std::string_view("serverCapability")},
        std::pair{sorvan::SVStreamFallbackReason::serverRejectedRequest, std::string_view("serverRejectedRequest")},
        std::pair{sorvan::SVStreamFallbackReason::platformCapability, std::string_view("platformCapability")},
        std::pair{sorvan::SVStreamFallbackReason::observedResponse, std::string_view("observedResponse")},
    };
};

template <>
struct std::hash<sorvan::SVStreamNetworkContext> {
    std::size_t operator()(sorvan::SVStreamNetworkContext v) const noexcept {
        return std::hash<int>()(static_cast<int>(v));
    }
};
