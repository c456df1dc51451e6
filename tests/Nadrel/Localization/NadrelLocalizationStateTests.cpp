#include "Nadrel/Localization/NadrelLocalizationState.hpp"

#include "Nadrel/Localization/LibraryTabTitle.hpp"

#include "Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nadrel {
namespace {

using Tags = std::vector<std::string>;

class LocalizationStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_ = std::make_shared<MemorySettings>();
        setDefaultSettings(settings_);
    }
    void TearDown() override { setDefaultSettings(nullptr); }

    /// Counts every write to either key the state owns.
    void watchWrites() {
        writes_ = 0;
        subscriptions_.push_back(settings_->observe(NadrelLocalizationState::kPreferenceKey, [this](auto&) { ++writes_; }));
        subscriptions_.push_back(
            settings_->observe(NadrelLocalizationState::kAppleLanguagesKey, [this](auto&) { ++writes_; }));
    }

    std::shared_ptr<MemorySettings> settings_;
    std::vector<Settings::Subscription> subscriptions_;
    int writes_ = 0;
};

TEST_F(LocalizationStateTest, StartsFromThePreferenceAndAlwaysWritesAppleLanguages) {
    const struct {
        const char* name;
        std::optional<SettingValue> stored;
        Tags system;
        NadrelLanguage expected;
    } rows[] = {
        {"absent follows the system", std::nullopt, {"fr-CA"}, NadrelLanguage::french},
        {"automatic follows the system", SettingValue{std::string("automatic")}, {"ja-JP"}, NadrelLanguage::japanese},
        {"named language", SettingValue{std::string("polish")}, {"ja-JP"}, NadrelLanguage::polish},
        {"unknown text", SettingValue{std::string("elvish")}, {"nl-NL"}, NadrelLanguage::english},
        {"not a text counts as absent", SettingValue{std::int64_t{6}}, {"ko"}, NadrelLanguage::korean},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        if (row.stored) settings_->set(NadrelLocalizationState::kPreferenceKey, *row.stored);
        const NadrelLocalizationState state(row.system);
        EXPECT_EQ(state.language(), row.expected);
        EXPECT_EQ(settings_->stringListValue(NadrelLocalizationState::kAppleLanguagesKey),
                  Tags{std::string(row.expected.localeCode())});
        // The preference itself is left as the user set it.
        EXPECT_EQ(settings_->value(NadrelLocalizationState::kPreferenceKey), row.stored);
    }
}

TEST_F(LocalizationStateTest, SetLanguageNotifiesThenWritesBothKeys) {
    NadrelLocalizationState state(Tags{"en-US"});
    std::vector<std::string> seen;
    auto subscription = state.observe([&](NadrelLanguage language) {
        // Observers see the new language already in place, before the write.
        EXPECT_EQ(state.language(), language);
        EXPECT_NE(settings_->stringValue(NadrelLocalizationState::kPreferenceKey), std::string(language.rawValue()));
        seen.emplace_back(language.rawValue());
    });

    state.setLanguage(NadrelLanguage::korean);
    EXPECT_EQ(state.language(), NadrelLanguage::korean);
    EXPECT_EQ(settings_->stringValue(NadrelLocalizationState::kPreferenceKey), "korean");
    EXPECT_EQ(settings_->stringListValue(NadrelLocalizationState::kAppleLanguagesKey), Tags{"ko"});
    EXPECT_EQ(state.text(NadrelText::tabHome), "홈");
    EXPECT_EQ(state.countText(NadrelText::albumCount, 4), "4앨범");

    state.setLanguage(NadrelLanguage::portuguese);
    EXPECT_EQ(settings_->stringListValue(NadrelLocalizationState::kAppleLanguagesKey), Tags{"pt-BR"});
    EXPECT_EQ(seen, (std::vector<std::string>{"korean", "portuguese"}));

    subscription.reset();
    state.setLanguage(NadrelLanguage::german);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(LocalizationStateTest, SettingTheCurrentLanguageWritesNothing) {
    settings_->set(NadrelLocalizationState::kPreferenceKey, std::string("automatic"));
    NadrelLocalizationState state(Tags{"it-IT"});
    watchWrites();
    int notified = 0;
    auto subscription = state.observe([&](NadrelLanguage) { ++notified; });

    state.setLanguage(NadrelLanguage::italian);
    EXPECT_EQ(writes_, 0);
    EXPECT_EQ(notified, 0);
    // Automatic stays automatic although it resolved to Italian.
    EXPECT_EQ(settings_->stringValue(NadrelLocalizationState::kPreferenceKey), "automatic");

    state.setLanguage(NadrelLanguage::spanish);
    EXPECT_EQ(writes_, 2);
    EXPECT_EQ(notified, 1);
}

TEST_F(LocalizationStateTest, ObserversMayChangeSubscriptionsWhileNotified) {
    NadrelLocalizationState state(Tags{"en"});
    NadrelLocalizationState::Subscription second;
    int firstCalls = 0;
    int secondCalls = 0;
    auto first = state.observe([&](NadrelLanguage) {
        ++firstCalls;
        second.reset();  // ends the other observation before it is reached
    });
    second = state.observe([&](NadrelLanguage) { ++secondCalls; });

    state.setLanguage(NadrelLanguage::french);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);

    // A subscription that outlives its state ends quietly.
    auto orphan = std::make_unique<NadrelLocalizationState>(Tags{"en"});
    auto late = orphan->observe([](NadrelLanguage) {});
    orphan.reset();
    late.reset();
}

TEST_F(LocalizationStateTest, ANestedChangeByAnObserverKeepsItsOwnWrite) {
    NadrelLocalizationState state(Tags{"en"});
    auto subscription = state.observe([&](NadrelLanguage language) {
        if (language == NadrelLanguage::russian) state.setLanguage(NadrelLanguage::polish);
    });
    state.setLanguage(NadrelLanguage::russian);
    EXPECT_EQ(state.language(), NadrelLanguage::polish);
    EXPECT_EQ(settings_->stringValue(NadrelLocalizationState::kPreferenceKey), "polish");
    EXPECT_EQ(settings_->stringListValue(NadrelLocalizationState::kAppleLanguagesKey), Tags{"pl"});
}

TEST_F(LocalizationStateTest, SharedStateIsOneInstanceThatWritesThroughTheDefaults) {
    auto& shared = NadrelLocalizationState::shared();
    EXPECT_EQ(&shared, &NadrelLocalizationState::shared());
    const auto original = shared.language();
    const NadrelLanguage other =
        original == NadrelLanguage::german ? NadrelLanguage::french : NadrelLanguage::german;
    shared.setLanguage(other);
    EXPECT_EQ(settings_->stringValue(NadrelLocalizationState::kPreferenceKey), std::string(other.rawValue()));
    shared.setLanguage(original);
    EXPECT_EQ(shared.language(), original);
}

TEST_F(LocalizationStateTest, TabTitlesFollowTheSharedLanguageAtOnce) {
    auto& shared = NadrelLocalizationState::shared();
    const auto original = shared.language();
    std::vector<std::string> redrawn;
    auto topBar = shared.observe([&](NadrelLanguage) {
        redrawn.clear();
        for (const auto tab : {LibraryTab::home, LibraryTab::albums, LibraryTab::artists, LibraryTab::genres,
                               LibraryTab::favorites}) {
            redrawn.emplace_back(localizedTitle(tab));
        }
    });
    shared.setLanguage(NadrelLanguage::english);
    shared.setLanguage(NadrelLanguage::korean);
    EXPECT_EQ(redrawn, (std::vector<std::string>{"홈", "앨범", "아티스트", "장르", "즐겨찾기"}));
    EXPECT_EQ(localizedTitle(LibraryTab::genres, NadrelLanguage::italian), "Generi");
    shared.setLanguage(original);
}

}  // namespace
}  // namespace nadrel
