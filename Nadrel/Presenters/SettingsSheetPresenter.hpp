#pragma once

#include "Nadrel/Localization/NadrelText.hpp"
#include "SorvanCore/Streaming/SVStreamProfile.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel {

/// The sections of the settings sheet, in the order of its picker. A sheet
/// always opens on `server`.
enum class SettingsSection { server, appearance, playback, downloads, about };

inline constexpr SettingsSection kSettingsSections[] = {SettingsSection::server, SettingsSection::appearance,
                                                        SettingsSection::playback, SettingsSection::downloads,
                                                        SettingsSection::about};

/// The case name ("server", ..., "about").
std::string_view settingsSectionRawValue(SettingsSection section) noexcept;
/// Exact match of a case name; none for any other text.
std::optional<SettingsSection> settingsSectionFromRawValue(std::string_view raw) noexcept;
/// The key of the section's title ("Server", "Appearance", "Streaming",
/// "Downloads", "About Nadrel").
NadrelText settingsSectionTitle(SettingsSection section) noexcept;

/// The bit rates (kbit/s) each network's editor offers, in the order shown.
const std::vector<std::int64_t>& settingsLanBitrates();
const std::vector<std::int64_t>& settingsPublicBitrates();

/// The rate a transcoded profile gets when it has none of its own.
inline constexpr std::int64_t kSettingsDefaultBitrateKbps = 192;

/// The editing rules of one stream profile: Original never carries a bit
/// rate, and a transcoded format always has one.
struct SettingsStreamProfileEditing {
    /// Original drops the rate; Opus and MP3 keep the current rate, or get
    /// 192 when there is none.
    static sorvan::SVStreamProfile chooseFormat(const sorvan::SVStreamProfile& profile,
                                                sorvan::SVStreamingFormat format);
    /// The chosen rate under the current format (none under Original).
    static sorvan::SVStreamProfile chooseBitrate(const sorvan::SVStreamProfile& profile, std::int64_t kbps);
    /// Whether the rate menu is shown (only for transcoded formats).
    static bool showsBitrate(const sorvan::SVStreamProfile& profile) noexcept;
    /// The rate the menu shows: the profile's own, or 192 when it has none.
    static std::int64_t shownBitrate(const sorvan::SVStreamProfile& profile) noexcept;
    /// The position of the shown rate in `offered`, or -1 when it is not
    /// offered (the menu then selects nothing).
    static int selectedBitrateIndex(const sorvan::SVStreamProfile& profile,
                                    const std::vector<std::int64_t>& offered) noexcept;
    /// "192 kbps".
    static std::string bitrateLabel(std::int64_t kbps);
};

/// What the server section shows.
struct SettingsServerRows {
    /// The server's name and address, or "No server connected" over
    /// "Connect Navidrome to begin" (`hasServer` false).
    bool hasServer = false;
    std::string title;
    std::string detail;
    /// The "Navidrome Version" row appears only with a known version.
    bool showsVersion = false;
    std::string version;
    /// Remove Server needs a server; Sync Now and Edit Connection never
    /// depend on one.
    bool removeEnabled = false;

    /// An empty name or address counts as given; an empty version as unknown.
    static SettingsServerRows make(const std::optional<std::string>& serverName,
                                   const std::optional<std::string>& serverAddress,
                                   const std::optional<std::string>& serverVersion);
};

}  // namespace nadrel
