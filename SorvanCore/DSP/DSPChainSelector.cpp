/*
 * Builds a chain from a fixed row per route kind and, where both the row and the route allow
 * conversion, a profile resolved by the preset library. The row supplies the chain and headroom
 * names, and the profile supplies the id of the src stage.
 */
#include "SorvanCore/DSP/DSPChainSelector.hpp"

namespace sorvan {

namespace {

struct RouteRow {
    const char* chainID;
    bool resolvesSRC;  ///< when the route allows high-quality conversion
    const char* headroomProfile;
};

// The DSD flag changes only the chain name of a USB DAC; the other kinds ignore it.
RouteRow routeRow(AudioRouteKind kind, bool isDSDSource) {
    switch (kind) {
        case AudioRouteKind::builtIn: return {"sorvan.route.builtin.hq", true, "sorvan.headroom.-1.5db"};
        case AudioRouteKind::bluetooth:
        case AudioRouteKind::airPlay: return {"sorvan.route.wireless.safe", false, "sorvan.headroom.-1.0db"};
        case AudioRouteKind::usbDAC:
            return {isDSDSource ? "sorvan.route.usbdac.dsd" : "sorvan.route.usbdac.hq", true, "sorvan.headroom.-2.0db"};
        case AudioRouteKind::displayAudio:
            return {"sorvan.route.displayaudio.safe", true, "sorvan.headroom.-1.5db"};
        case AudioRouteKind::unknown: break;
    }
    return {"sorvan.route.unknown.default", true, "sorvan.headroom.-1.5db"};
}

}  // namespace

DSPChainDescriptor DefaultDSPChainSelector::selectChain(const ChainSelectionRequest& request) const {
    const auto kind = request.route.kind;
    const auto row = routeRow(kind, request.isDSDSource);

    std::optional<SRCProfile> profile;
    // Resolution falls back to the baseline, so passing this test means a profile is set, even for
    // a route kind no preset lists.
    if (row.resolvesSRC && request.route.capabilities.supportsHighQualitySRC) {
        profile = presetLibrary_.resolvedPreset(request.preferredSRCPresetID, request.allowPlannedSRCPresetsForTesting,
                                                kind, request.sourceSampleRate);
    }

    // The src stage stays in the list without a profile. The profile's id is copied here, before
    // the return moves the profile away.
    std::vector<DSPModuleDescriptor> modules{
        {DSPModuleKind::decode, std::nullopt},
        {DSPModuleKind::src, profile ? std::optional<std::string>(profile->id) : std::nullopt},
        {DSPModuleKind::headroom, std::string(row.headroomProfile)},
        {DSPModuleKind::output, "sorvan.output." + std::string(nadrel::rawValue(kind))},
    };
    return {row.chainID, "1.0.0", std::move(modules), std::move(profile)};
}

}  // namespace sorvan
