#pragma once

#include "Platform/Json/EnumText.hpp"
#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/DSP/SRCProfile.hpp"
#include "SorvanCore/Output/SVCoreDiagnosticText.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sorvan {

/// The kinds of processing stage, in the order a chain runs them.
enum class DSPModuleKind { decode, src, headroom, eq, output };

/// One stage, optionally bound to a named profile (an SRC preset id, a
/// headroom profile, an output profile).
struct DSPModuleDescriptor {
    DSPModuleKind kind = DSPModuleKind::decode;
    std::optional<std::string> profileID;

    bool operator==(const DSPModuleDescriptor&) const = default;
};

/// The ordered stages PCM passes on its way to a route, with the full
/// parameter set of the conversion stage when the chain converts with a
/// profile of its own.
struct DSPChainDescriptor {
    std::string chainID;
    std::string version;
    std::vector<DSPModuleDescriptor> modules;  ///< processing order
    std::optional<SRCProfile> srcProfile;

    bool operator==(const DSPChainDescriptor&) const = default;
};

// JSON, keys the field names. Module: "kind", "profileID" only when present
// (optional when decoding). Chain: "chainID", "version", "modules" required,
// "srcProfile" (the profile's object form) only when present.
void to_json(nadrel::json::Json& out, DSPModuleKind value);
void from_json(const nadrel::json::Json& in, DSPModuleKind& value);
void to_json(OrderedJson& out, const DSPModuleDescriptor& value);
void to_json(nadrel::json::Json& out, const DSPModuleDescriptor& value);
void from_json(const nadrel::json::Json& in, DSPModuleDescriptor& value);
void to_json(OrderedJson& out, const DSPChainDescriptor& value);
void to_json(nadrel::json::Json& out, const DSPChainDescriptor& value);
void from_json(const nadrel::json::Json& in, DSPChainDescriptor& value);

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::DSPModuleKind> {
    static constexpr std::array cases{
        std::pair{sorvan::DSPModuleKind::decode, std::string_view("decode")},
        std::pair{sorvan::DSPModuleKind::src, std::string_view("src")},
        std::pair{sorvan::DSPModuleKind::headroom, std::string_view("headroom")},
        std::pair{sorvan::DSPModuleKind::eq, std::string_view("eq")},
        std::pair{sorvan::DSPModuleKind::output, std::string_view("output")},
    };
};
