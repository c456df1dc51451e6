#pragma once

#include "Platform/Json/JsonCoding.hpp"
#include "SorvanCore/DSP/DSPChainDescriptor.hpp"
#include "SorvanCore/Output/RouteModel.hpp"

#include <string>

namespace sorvan {

/// One canonical line that identifies a chain running on a route: the same
/// stages, SRC parameters and route facts always give the same text, so
/// configurations compare and store as plain text. Computed once; it does
/// not follow later changes of the chain or route.
struct ChainSignature {
    std::string canonical;

    ChainSignature() = default;
    /// Stored text, taken as it comes (not parsed or validated).
    explicit ChainSignature(std::string text) : canonical(std::move(text)) {}
    /// "chain=…;v=…;modules=kind:profile|-,…;src=none|id|version|phase|taps|beta|transition;
    /// route=…;routeKind=…;maxSR=…;dop=true|false". Nothing is escaped; only the
    /// route's identifier, kind, maximum rate and DoP flag enter the text.
    ChainSignature(const DSPChainDescriptor& chain, const RouteModel& route);

    bool operator==(const ChainSignature&) const = default;
};

// JSON: {"canonical": text}, the key required.
void to_json(nadrel::json::Json& out, const ChainSignature& value);
void from_json(const nadrel::json::Json& in, ChainSignature& value);

}  // namespace sorvan
