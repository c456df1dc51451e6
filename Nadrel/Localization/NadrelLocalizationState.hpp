#pragma once

#include "Nadrel/Localization/NadrelLanguage.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nadrel {

/// The window's current interface language, shared by every view.
///
/// Main thread only: it is created, read, changed and released there, so it
/// holds no lock. Free of Qt; the view bridge observes it and re-reads the
/// texts when the language changes.
class NadrelLocalizationState {
public:
    /// The user-defaults key of the language preference: "automatic" or the
    /// raw text of a language.
    static constexpr const char* kPreferenceKey = "nadrel.language.v1";
    static constexpr const char* kAutomaticPreference = "automatic";
    /// The platform's own language list; here a plain settings key that holds
    /// the current language's locale code.
    static constexpr const char* kAppleLanguagesKey = "AppleLanguages";

    using Observer = std::function<void(NadrelLanguage)>;

    /// Ends an observation when destroyed or reset.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription() { reset(); }
        Subscription(Subscription&& other) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        void reset();

    private:
        friend class NadrelLocalizationState;
        struct Registry;
        Subscription(std::weak_ptr<Registry> registry, std::uint64_t id) : registry_(std::move(registry)), id_(id) {}
        std::weak_ptr<Registry> registry_;
        std::uint64_t id_ = 0;
    };

    /// The one shared state, created on first use from the user defaults
    /// (nadrel::defaultSettings()) and the system's preferred languages, and
    /// never released.
    static NadrelLocalizationState& shared();

    /// Reads the preference from nadrel::defaultSettings() (a value that is
    /// not a text counts as absent), resolves it against
    /// `preferredLanguages`, and writes "AppleLanguages" for the result. The
    /// program uses shared(); tests build their own.
    explicit NadrelLocalizationState(const std::vector<std::string>& preferredLanguages);
    ~NadrelLocalizationState();
    NadrelLocalizationState(const NadrelLocalizationState&) = delete;
    NadrelLocalizationState& operator=(const NadrelLocalizationState&) = delete;

    NadrelLanguage language() const noexcept { return language_; }

    /// Changes the language: observers are told first, then the preference
    /// and "AppleLanguages" are written to nadrel::defaultSettings(). Does
    /// nothing at all when `language` is already current.
    void setLanguage(NadrelLanguage language);

    /// The key's text in the current language.
    std::string_view text(NadrelText key) const { return language_.text(key); }

    /// The key's count text for `count` in the current language.
    std::string countText(NadrelText key, std::int64_t count) const { return language_.countText(key, count); }

    /// Calls `observer` with the new language after every change, until the
    /// subscription ends. Observers may subscribe or unsubscribe while being
    /// called.
    [[nodiscard]] Subscription observe(Observer observer);

private:
    NadrelLanguage language_;
    std::shared_ptr<Subscription::Registry> registry_;
};

}  // namespace nadrel
