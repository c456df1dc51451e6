#pragma once

#include "Platform/Errors/Error.hpp"
#include "SorvanCore/DSP/SRCProfile.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvan {

class SRCPresetLibraryError final : public nadrel::Error {
public:
    enum class Case { noPresets };

    static SRCPresetLibraryError noPresets() {
        return SRCPresetLibraryError(Case::noPresets, "An SRC preset library needs at least one preset.");
    }

    Case errorCase() const noexcept { return case_; }

private:
    SRCPresetLibraryError(Case errorCase, std::string text) : Error(std::move(text)), case_(errorCase) {}
    Case case_;
};

/// The built-in SRC profiles, the baseline among them and the map from
/// retired preset identifiers to current ones. Answers which profile runs
/// for a preferred identifier on a route kind at a source rate: the
/// preferred one when it exists and may be used there, else the baseline.
/// Immutable; any thread.
class SRCPresetLibrary {
public:
    /// Throws SRCPresetLibraryError::noPresets for an empty preset list: a
    /// library without profiles would have no baseline to fall back to.
    SRCPresetLibrary(std::string baselinePresetID, std::vector<SRCProfile> presets,
                     std::map<std::string, std::string> legacyPresetIDMap);

    /// The built-in library ("sorvan.src.v1.baseline", detail and smooth),
    /// built once on first use.
    static const SRCPresetLibrary& v1Default();

    const std::string& baselinePresetID() const noexcept { return baselinePresetID_; }
    const std::vector<SRCProfile>& presets() const noexcept { return presets_; }
    const std::map<std::string, std::string>& legacyPresetIDMap() const noexcept { return legacyPresetIDMap_; }

    /// Follows retirements to their end; an identifier that is no key comes
    /// back unchanged, and a cycle stops at the first identifier met twice.
    std::optional<std::string> canonicalPresetID(const std::optional<std::string>& id) const;
    /// The first profile whose id is the canonical identifier of `id`.
    std::optional<SRCProfile> preset(const std::string& id) const;
    /// The canonical identifier when it names a profile, else none.
    std::optional<std::string> migratedPreferredPresetID(const std::optional<std::string>& id) const;
    /// The baseline profile, or the first profile when the baseline
    /// identifier names none.
    const SRCProfile& baselinePreset() const;

    /// Active (or planned and allowed), the route kind listed when one is
    /// given, and a source rate above 0 within the inclusive bounds.
    static bool canUsePreset(const SRCProfile& profile, bool allowPlannedPresetsForTesting,
                             std::optional<AudioRouteKind> routeKind, std::optional<double> sourceSampleRate);
    /// The preferred profile when it exists and may be used, else the
    /// baseline, taken without any test.
    SRCProfile resolvedPreset(const std::optional<std::string>& preferredPresetID, bool allowPlannedPresetsForTesting,
                              std::optional<AudioRouteKind> routeKind, std::optional<double> sourceSampleRate) const;

private:
    const SRCProfile* find(const std::string& canonicalID) const noexcept;

    std::string baselinePresetID_;
    std::vector<SRCProfile> presets_;
    std::map<std::string, std::string> legacyPresetIDMap_;
};

}  // namespace sorvan
