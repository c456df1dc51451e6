#include "Nadrel/Presenters/SettingsSheetPresenter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nadrel {
namespace {

using sorvan::SVStreamingFormat;
using sorvan::SVStreamProfile;

SVStreamProfile settingsProfile(SVStreamingFormat format, std::optional<std::int64_t> kbps) {
    SVStreamProfile profile;
    profile.format = format;
    profile.bitrateKbps = kbps;
    return profile;
}

TEST(SettingsStreamProfileEditingTest, FormatChoicesKeepTheBitrateInvariant) {
    struct Row {
        std::string name;
        SVStreamProfile before;
        SVStreamingFormat chosen;
        SVStreamProfile after;
    };
    const std::vector<Row> rows{
        {"original to opus gets 192", settingsProfile(SVStreamingFormat::original, std::nullopt),
         SVStreamingFormat::opus, settingsProfile(SVStreamingFormat::opus, 192)},
        {"original to mp3 gets 192", settingsProfile(SVStreamingFormat::original, std::nullopt),
         SVStreamingFormat::mp3, settingsProfile(SVStreamingFormat::mp3, 192)},
        {"opus to mp3 keeps the rate", settingsProfile(SVStreamingFormat::opus, 96), SVStreamingFormat::mp3,
         settingsProfile(SVStreamingFormat::mp3, 96)},
        {"mp3 to opus keeps the rate", settingsProfile(SVStreamingFormat::mp3, 320), SVStreamingFormat::opus,
         settingsProfile(SVStreamingFormat::opus, 320)},
        {"back to original drops the rate", settingsProfile(SVStreamingFormat::opus, 256),
         SVStreamingFormat::original, settingsProfile(SVStreamingFormat::original, std::nullopt)},
        {"a transcoded profile without a rate gets 192", settingsProfile(SVStreamingFormat::mp3, std::nullopt),
         SVStreamingFormat::opus, settingsProfile(SVStreamingFormat::opus, 192)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SettingsStreamProfileEditing::chooseFormat(row.before, row.chosen), row.after);
    }
}

TEST(SettingsStreamProfileEditingTest, BitrateChoiceFollowsTheFormat) {
    EXPECT_EQ(SettingsStreamProfileEditing::chooseBitrate(settingsProfile(SVStreamingFormat::opus, 192), 64),
              settingsProfile(SVStreamingFormat::opus, 64));
    // Original never carries a rate, whatever the menu sends.
    EXPECT_EQ(SettingsStreamProfileEditing::chooseBitrate(settingsProfile(SVStreamingFormat::original, std::nullopt),
                                                          128),
              settingsProfile(SVStreamingFormat::original, std::nullopt));
    EXPECT_FALSE(SettingsStreamProfileEditing::showsBitrate(SVStreamProfile::original));
    EXPECT_TRUE(SettingsStreamProfileEditing::showsBitrate(SVStreamProfile::opus192));
    EXPECT_EQ(SettingsStreamProfileEditing::bitrateLabel(320), "320 kbps");
}

TEST(SettingsStreamProfileEditingTest, OfferedRatesAndSelection) {
    EXPECT_EQ(settingsLanBitrates(), (std::vector<std::int64_t>{96, 128, 192, 256, 320}));
    EXPECT_EQ(settingsPublicBitrates(), (std::vector<std::int64_t>{64, 96, 128, 192, 320}));
    EXPECT_EQ(SettingsStreamProfileEditing::selectedBitrateIndex(settingsProfile(SVStreamingFormat::opus, 256),
                                                                 settingsLanBitrates()),
              3);
    // 256 is not offered on the public network: nothing is selected.
    EXPECT_EQ(SettingsStreamProfileEditing::selectedBitrateIndex(settingsProfile(SVStreamingFormat::opus, 256),
                                                                 settingsPublicBitrates()),
              -1);
    // Without a rate the menu shows 192.
    EXPECT_EQ(SettingsStreamProfileEditing::selectedBitrateIndex(settingsProfile(SVStreamingFormat::mp3, std::nullopt),
                                                                 settingsPublicBitrates()),
              3);
}

TEST(SettingsSheetSectionTest, CaseNamesTitlesAndOrder) {
    const std::vector<std::pair<SettingsSection, std::string>> expected{
        {SettingsSection::server, "settingsServer"},       {SettingsSection::appearance, "settingsAppearance"},
        {SettingsSection::playback, "settingsStreaming"},  {SettingsSection::downloads, "settingsDownloads"},
        {SettingsSection::about, "settingsAbout"},
    };
    std::size_t index = 0;
    for (const auto section : kSettingsSections) {
        ASSERT_LT(index, expected.size());
        EXPECT_EQ(section, expected[index].first);
        EXPECT_EQ(caseName(settingsSectionTitle(section)), expected[index].second);
        EXPECT_EQ(settingsSectionFromRawValue(settingsSectionRawValue(section)), section);
        ++index;
    }
    EXPECT_EQ(settingsSectionFromRawValue("Server"), std::nullopt);
    EXPECT_EQ(settingsSectionFromRawValue("streaming"), std::nullopt);
    EXPECT_EQ(settingsSectionFromRawValue(""), std::nullopt);
}

TEST(SettingsServerRowsTest, WithAndWithoutServer) {
    const auto none = SettingsServerRows::make(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_FALSE(none.hasServer);
    EXPECT_FALSE(none.showsVersion);
    EXPECT_FALSE(none.removeEnabled);

    const auto unknownVersion = SettingsServerRows::make("Home", "https://music.example.org/", std::string());
    EXPECT_TRUE(unknownVersion.hasServer);
    EXPECT_EQ(unknownVersion.title, "Home");
    EXPECT_EQ(unknownVersion.detail, "https://music.example.org/");
    EXPECT_FALSE(unknownVersion.showsVersion);
    EXPECT_TRUE(unknownVersion.removeEnabled);

    const auto known = SettingsServerRows::make("Home", "https://music.example.org/", "0.53.3");
    EXPECT_TRUE(known.showsVersion);
    EXPECT_EQ(known.version, "0.53.3");
}

}  // namespace
}  // namespace nadrel
