#pragma once

#include "Platform/Json/EnumText.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

#include <cstdint>
#include <string>

namespace sorvan {

enum class SVCoreAudioOutputMode { normal, highQuality, hiFi };
enum class SVCoreResamplingQuality { low, medium, high };

/// The output device and format in use, for display and storage.
struct SVCoreOutputChainInfo {
    std::string deviceID;
    std::string deviceName;
    double sampleRate = 0;       ///< Hz; 0 or less when missing
    std::int64_t bitDepth = 0;   ///< 0 or less when missing
    std::int64_t channels = 0;   ///< 0 or less when missing
    bool isExclusive = false;

    /// "44.1 kHz / 24-bit / 2ch / Exclusive": the rate (above 0), the depth
    /// (1 or more), the channel count (1 or more) and "Exclusive", each only
    /// when it applies; empty when none does.
    std::string summary() const;

    bool operator==(const SVCoreOutputChainInfo&) const = default;
};

// JSON: the enumerations as their raw texts (any other text is refused); the
// chain info as {"deviceID", "deviceName", "sampleRate", "bitDepth",
// "channels", "isExclusive"} in that order, every key required.
void to_json(nadrel::json::Json& out, SVCoreAudioOutputMode value);
void from_json(const nadrel::json::Json& in, SVCoreAudioOutputMode& value);
void to_json(nadrel::json::Json& out, SVCoreResamplingQuality value);
void from_json(const nadrel::json::Json& in, SVCoreResamplingQuality& value);
void to_json(nadrel::json::Json& out, const SVCoreOutputChainInfo& value);
void to_json(OrderedJson& out, const SVCoreOutputChainInfo& value);
void from_json(const nadrel::json::Json& in, SVCoreOutputChainInfo& value);

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::SVCoreAudioOutputMode> {
    static constexpr std::array cases{
        std::pair{sorvan::SVCoreAudioOutputMode::normal, std::string_view("normal")},
        std::pair{sorvan::SVCoreAudioOutputMode::highQuality, std::string_view("highQuality")},
        std::pair{sorvan::SVCoreAudioOutputMode::hiFi, std::string_view("hiFi")},
    };
};

template <>
struct nadrel::EnumText<sorvan::SVCoreResamplingQuality> {
    static constexpr std::array cases{
        std::pair{sorvan::SVCoreResamplingQuality::low, std::string_view("low")},
        std::pair{sorvan::SVCoreResamplingQuality::medium, std::string_view("medium")},
        std::pair{sorvan::SVCoreResamplingQuality::high, std::string_view("high")},
    };
};
