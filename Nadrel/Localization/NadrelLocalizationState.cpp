#include "Nadrel/Localization/NadrelLocalizationState.hpp"

#include "Platform/Settings/Settings.hpp"
#include "Platform/Text/LocaleSystemLanguages.hpp"

#include <utility>

namespace nadrel {

struct NadrelLocalizationState::Subscription::Registry {
    std::map<std::uint64_t, Observer> observers;
    std::uint64_t nextId = 1;
};

NadrelLocalizationState::Subscription& NadrelLocalizationState::Subscription::operator=(
    Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        registry_ = std::move(other.registry_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void NadrelLocalizationState::Subscription::reset() {
    if (auto registry = registry_.lock()) registry->observers.erase(id_);
    registry_.reset();
    id_ = 0;
}

namespace {

void writeAppleLanguages(Settings& settings, NadrelLanguage language) {
    settings.set(NadrelLocalizationState::kAppleLanguagesKey,
                 std::vector<std::string>{std::string(language.localeCode())});
}

}  // namespace

NadrelLocalizationState& NadrelLocalizationState::shared() {
    // Deliberately leaked: views and late shutdown work may still read it.
    static NadrelLocalizationState* const state = new NadrelLocalizationState(text::systemPreferredLanguages());
    return *state;
}

NadrelLocalizationState::NadrelLocalizationState(const std::vector<std::string>& preferredLanguages)
    : language_(NadrelLanguage::english), registry_(std::make_shared<Subscription::Registry>()) {
    auto& settings = defaultSettings();
    const auto preference = settings.stringValue(kPreferenceKey);
    language_ = preference ? NadrelLanguage::resolve(std::string_view(*preference), preferredLanguages)
                           : NadrelLanguage::resolve(std::nullopt, preferredLanguages);
    // Written on every start, so the platform's own texts follow the window's
    // language from the next launch even when the preference is automatic.
    writeAppleLanguages(settings, language_);
}

NadrelLocalizationState::~NadrelLocalizationState() = default;

void NadrelLocalizationState::setLanguage(NadrelLanguage language) {
    if (language == language_) return;
    language_ = language;

    // Copy first: an observer may end its own or another subscription.
    std::vector<std::pair<std::uint64_t, Observer>> observers(registry_->observers.begin(),
                                                              registry_->observers.end());
    for (const auto& [id, observer] : observers) {
        if (registry_->observers.contains(id)) observer(language);
    }

    // A nested change made by an observer has already written its own values.
    if (language_ != language) return;
    auto& settings = defaultSettings();
    settings.set(kPreferenceKey, std::string(language.rawValue()));
    writeAppleLanguages(settings, language);
}

NadrelLocalizationState::Subscription NadrelLocalizationState::observe(Observer observer) {
    const auto id = registry_->nextId++;
    registry_->observers.emplace(id, std::move(observer));
    return Subscription(registry_, id);
}

}  // namespace nadrel
