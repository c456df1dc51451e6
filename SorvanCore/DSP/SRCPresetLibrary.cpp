/*
 * Resolves a wished-for preset identifier to a profile that can run. An identifier first follows
 * the map of retired names to its end, then is looked up in the preset list, then tested against
 * route kind and source rate; failing at any point leads to the baseline. The lookups return
 * pointers or references into the library's own list, while the public calls that return a profile
 * by value hand out copies.
 */
#include "SorvanCore/DSP/SRCPresetLibrary.hpp"

#include <set>

namespace sorvan {

SRCPresetLibrary::SRCPresetLibrary(std::string baselinePresetID, std::vector<SRCProfile> presets,
                                   std::map<std::string, std::string> legacyPresetIDMap)
    : baselinePresetID_(std::move(baselinePresetID)),
      presets_(std::move(presets)),
      legacyPresetIDMap_(std::move(legacyPresetIDMap)) {
    // Tests the member, because the parameter has already been moved from. baselinePreset relies
    // on this check when it takes the first element.
    if (presets_.empty()) throw SRCPresetLibraryError::noPresets();
}

const SRCPresetLibrary& SRCPresetLibrary::v1Default() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const SRCPresetLibrary library = [] {
        const SRCProfileCompatibility compatibility{
            32000.0, 384000.0, {AudioRouteKind::builtIn, AudioRouteKind::usbDAC, AudioRouteKind::unknown}, true};
        const auto profile = [&compatibility](const char* id, const char* name, SRCPhase phase, std::int64_t taps,
                                              double beta, double transition, bool visible) {
            // The helper fixes what the built-in presets share: version, active state, stable
            // channel, frozen parameters and compatibility. Only the arguments of the lambda
            // differ between them.
            return SRCProfile(id, "1.0.0", phase, taps, beta, transition, std::string(name),
                              SRCPresetAvailability::active, visible, SRCPresetReleaseChannel::stable, true,
                              compatibility);
        };
        return SRCPresetLibrary(
            "sorvan.src.v1.baseline",
            {profile("sorvan.src.v1.baseline", "Baseline v1", SRCPhase::linear, 128, 12.0, 0.01, false),
             profile("sorvan.src.v1.premium.detail", "Detail v1", SRCPhase::linear, 192, 13.0, 0.009, true),
             profile("sorvan.src.v1.premium.smooth", "Smooth v1", SRCPhase::minimum, 128, 11.5, 0.012, true)},
            {{"sorvan.src.v1.default", "sorvan.src.v1.baseline"},
             {"sorvan.src.v1.hq", "sorvan.src.v1.baseline"},
             {"sorvan.src.v1.baseline.kaiser128", "sorvan.src.v1.baseline"}});
    }();
    return library;
}

// With a map of a to b and b to a, the input a moves to b, then back to a, where the second
// insertion fails and a is returned. Without the visited set this would never end. The result need
// not name an existing profile.
std::optional<std::string> SRCPresetLibrary::canonicalPresetID(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    std::string current = *id;
    std::set<std::string> visited;
    // Bounded by the map's size: each step adds a new key to `visited`.
    while (!legacyPresetIDMap_.empty()) {
        const auto it = legacyPresetIDMap_.find(current);
        if (it == legacyPresetIDMap_.end()) break;
        if (!visited.insert(current).second) break;
        current = it->second;
    }
    return current;
}

// Compares the text as given and does not follow the map, so callers canonicalise first. With
// duplicate ids the first profile wins. The pointer refers into presets_ and must not outlive the
// library.
const SRCProfile* SRCPresetLibrary::find(const std::string& canonicalID) const noexcept {
    for (const auto& profile : presets_) {
        if (profile.id == canonicalID) return &profile;
    }
    return nullptr;
}

std::optional<SRCProfile> SRCPresetLibrary::preset(const std::string& id) const {
    // Dereferencing needs no test: the string becomes a filled optional, and canonicalPresetID
    // returns none only for an empty one.
    const auto* profile = find(*canonicalPresetID(id));
    if (!profile) return std::nullopt;
    return *profile;
}

std::optional<std::string> SRCPresetLibrary::migratedPreferredPresetID(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    auto canonical = canonicalPresetID(id);
    if (!find(*canonical)) return std::nullopt;
    return canonical;
}

const SRCProfile& SRCPresetLibrary::baselinePreset() const {
    if (const auto* profile = find(*canonicalPresetID(baselinePresetID_))) return *profile;
    return presets_.front();
}

// With bounds of 32000 and 384000, a rate of 384000 passes, 384001 fails and 0 skips both bounds.
// An absent route kind likewise skips the route test.
bool SRCPresetLibrary::canUsePreset(const SRCProfile& profile, bool allowPlannedPresetsForTesting,
                                    std::optional<AudioRouteKind> routeKind, std::optional<double> sourceSampleRate) {
    const bool available = profile.availability == SRCPresetAvailability::active ||
                           (profile.availability == SRCPresetAvailability::planned && allowPlannedPresetsForTesting);
    if (!available) return false;
    if (routeKind && !profile.compatibility.supportedRouteKinds.contains(*routeKind)) return false;
    // A rate of 0 or less, or NaN, counts as not given.
    if (sourceSampleRate && *sourceSampleRate > 0) {
        const auto& bounds = profile.compatibility;
        if (bounds.minSampleRate && *sourceSampleRate < *bounds.minSampleRate) return false;
        if (bounds.maxSampleRate && *sourceSampleRate > *bounds.maxSampleRate) return false;
    }
    return true;
}

// For example, in the built-in library the detail preset on a Bluetooth route fails the route
// test, so the caller gets the baseline although its own list lacks Bluetooth too. The fallback is
// untested so that there is a result for every request.
SRCProfile SRCPresetLibrary::resolvedPreset(const std::optional<std::string>& preferredPresetID,
                                            bool allowPlannedPresetsForTesting, std::optional<AudioRouteKind> routeKind,
                                            std::optional<double> sourceSampleRate) const {
    if (const auto migrated = migratedPreferredPresetID(preferredPresetID)) {
        const auto* profile = find(*migrated);
        if (profile && canUsePreset(*profile, allowPlannedPresetsForTesting, routeKind, sourceSampleRate))
            return *profile;
    }
    return baselinePreset();
}

}  // namespace sorvan
