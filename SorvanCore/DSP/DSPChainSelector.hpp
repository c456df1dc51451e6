#pragma once

#include "SorvanCore/DSP/DSPChainDescriptor.hpp"
#include "SorvanCore/DSP/SRCPresetLibrary.hpp"
#include "SorvanCore/Output/RouteModel.hpp"

#include <optional>
#include <string>

namespace sorvan {

struct ChainSelectionRequest {
    RouteModel route;
    double sourceSampleRate = 0;  ///< Hz; 0 or less counts as not given
    bool isDSDSource = false;
    /// The user's preset; may be a retired identifier.
    std::optional<std::string> preferredSRCPresetID;
    bool allowPlannedSRCPresetsForTesting = false;
};

/// Turns a request into a complete chain. Synchronous; cannot fail.
class DSPChainSelector {
public:
    virtual ~DSPChainSelector() = default;
    virtual DSPChainDescriptor selectChain(const ChainSelectionRequest& request) const = 0;
};

/// A fixed table by route kind plus the preset library's resolution.
/// Bluetooth and AirPlay always get the wireless chain without a profile;
/// every other kind gets a profile when its route allows the library's
/// high-quality conversion. Keeps no state between calls.
class DefaultDSPChainSelector final : public DSPChainSelector {
public:
    explicit DefaultDSPChainSelector(SRCPresetLibrary presetLibrary) : presetLibrary_(std::move(presetLibrary)) {}

    const SRCPresetLibrary& presetLibrary() const noexcept { return presetLibrary_; }

    /// Always four modules: decode, src (the profile's id or none), headroom,
    /// output ("sorvan.output." and the route kind); never an eq stage.
    DSPChainDescriptor selectChain(const ChainSelectionRequest& request) const override;

private:
    SRCPresetLibrary presetLibrary_;
};

}  // namespace sorvan
