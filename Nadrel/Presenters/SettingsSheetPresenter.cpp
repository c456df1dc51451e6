/*
 * Supplies the settings sheet with section names and titles, bit-rate choices, profile edits and
 * the server rows. Section names convert both ways through one switch, so reading a name back
 * accepts exactly what was written. Profile edits return a new value and leave the one passed in
 * untouched, and the rate menu reads its selection from the same default that the edits fill in.
 */
#include "Nadrel/Presenters/SettingsSheetPresenter.hpp"

#include <algorithm>

namespace nadrel {

std::string_view settingsSectionRawValue(SettingsSection section) noexcept {
    switch (section) {
        case SettingsSection::server: return "server";
        case SettingsSection::appearance: return "appearance";
        case SettingsSection::playback: return "playback";
        case SettingsSection::downloads: return "downloads";
        case SettingsSection::about: return "about";
    }
    // Reached only for a value outside the enumerators, which is then named as the section the
    // sheet opens on.
    return "server";
}

std::optional<SettingsSection> settingsSectionFromRawValue(std::string_view raw) noexcept {
    for (const auto section : kSettingsSections) {
        // Searches the section list instead of keeping a second table. A new section must be added
        // to that list as well as to the switch, or its name will not be read back.
        if (settingsSectionRawValue(section) == raw) return section;
    }
    return std::nullopt;
}

NadrelText settingsSectionTitle(SettingsSection section) noexcept {
    switch (section) {
        case SettingsSection::server: return NadrelText::settingsServer;
        case SettingsSection::appearance: return NadrelText::settingsAppearance;
        case SettingsSection::playback: return NadrelText::settingsStreaming;
        case SettingsSection::downloads: return NadrelText::settingsDownloads;
        case SettingsSection::about: return NadrelText::settingsAbout;
    }
    return NadrelText::settingsServer;
}

const std::vector<std::int64_t>& settingsLanBitrates() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid.
    static const std::vector<std::int64_t> rates{96, 128, 192, 256, 320};
    return rates;
}

const std::vector<std::int64_t>& settingsPublicBitrates() {
    static const std::vector<std::int64_t> rates{64, 96, 128, 192, 320};
    return rates;
}

sorvan::SVStreamProfile SettingsStreamProfileEditing::chooseFormat(const sorvan::SVStreamProfile& profile,
                                                                   sorvan::SVStreamingFormat format) {
    // Starts from a fresh profile rather than a copy, so the old rate is not carried into
    // Original. Going from Opus at 128 to Original and back therefore gives 192, not 128.
    sorvan::SVStreamProfile next;
    next.format = format;
    if (format != sorvan::SVStreamingFormat::original)
        next.bitrateKbps = profile.bitrateKbps.value_or(kSettingsDefaultBitrateKbps);
    return next;
}

sorvan::SVStreamProfile SettingsStreamProfileEditing::chooseBitrate(const sorvan::SVStreamProfile& profile,
                                                                    std::int64_t kbps) {
    sorvan::SVStreamProfile next;
    next.format = profile.format;
    if (profile.format != sorvan::SVStreamingFormat::original) next.bitrateKbps = kbps;
    return next;
}

bool SettingsStreamProfileEditing::showsBitrate(const sorvan::SVStreamProfile& profile) noexcept {
    return profile.format != sorvan::SVStreamingFormat::original;
}

std::int64_t SettingsStreamProfileEditing::shownBitrate(const sorvan::SVStreamProfile& profile) noexcept {
    return profile.bitrateKbps.value_or(kSettingsDefaultBitrateKbps);
}

int SettingsStreamProfileEditing::selectedBitrateIndex(const sorvan::SVStreamProfile& profile,
                                                       const std::vector<std::int64_t>& offered) noexcept {
    // Searches for the shown rate, so a profile without one selects the default. A rate of 256 is
    // at index 3 in the LAN list but gives -1 for the public list.
    const auto found = std::find(offered.begin(), offered.end(), shownBitrate(profile));
    return found == offered.end() ? -1 : static_cast<int>(found - offered.begin());
}

std::string SettingsStreamProfileEditing::bitrateLabel(std::int64_t kbps) {
    return std::to_string(kbps) + " kbps";
}

SettingsServerRows SettingsServerRows::make(const std::optional<std::string>& serverName,
                                            const std::optional<std::string>& serverAddress,
                                            const std::optional<std::string>& serverVersion) {
    SettingsServerRows rows;
    rows.hasServer = serverName.has_value();
    // The name alone decides whether there is a server: an address without a name is ignored, and
    // a name without an address leaves the detail empty.
    if (rows.hasServer) {
        rows.title = *serverName;
        rows.detail = serverAddress.value_or(std::string());
    }
    // Judged apart from the server's name, so a known version is shown even when no name was
    // given.
    rows.showsVersion = serverVersion.has_value() && !serverVersion->empty();
    if (rows.showsVersion) rows.version = *serverVersion;
    rows.removeEnabled = rows.hasServer;
    return rows;
}

}  // namespace nadrel
