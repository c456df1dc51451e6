#pragma once

#include "Nadrel/Localization/NadrelText.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nadrel {

/// One of the twelve interface languages. The case order is also the index
/// the plural rule uses. A value type: cheap to copy, compared by case.
///
/// Text lookups may run on any thread: each language's table is built once,
/// on first use, and never changes afterwards.
class NadrelLanguage {
public:
    enum class Case : std::uint8_t {
        simplifiedChinese,
        traditionalChinese,
        english,
        japanese,
        spanish,
        portuguese,
        german,
        french,
        korean,
        russian,
        italian,
        polish,
    };
    using enum Case;

    static constexpr std::size_t kCount = 12;

    constexpr NadrelLanguage(Case value) noexcept : case_(value) {}  // NOLINT(google-explicit-constructor)

    constexpr Case value() const noexcept { return case_; }
    constexpr std::size_t index() const noexcept { return static_cast<std::size_t>(case_); }
    friend constexpr bool operator==(NadrelLanguage, NadrelLanguage) noexcept = default;

    /// All languages in case order.
    static std::span<const NadrelLanguage> all() noexcept;

    /// The raw text stored in the preference, for example "simplifiedChinese".
    std::string_view rawValue() const noexcept;
    /// The language whose raw text is exactly `raw`; none for any other text.
    static std::optional<NadrelLanguage> fromRawValue(std::string_view raw) noexcept;
    /// The locale code written to "AppleLanguages", for example "zh-Hans".
    std::string_view localeCode() const noexcept;

    /// The key's text in this language, else in English, else the key's raw
    /// text. Never fails; the view stays valid for the whole program run.
    std::string_view text(NadrelText key) const;

    /// Whether this language's own table holds the key (no fallback).
    bool hasOwnText(NadrelText key) const;

    /// The plural variant to use for `count` when a text has `variantCount`
    /// variants. The sign of the count does not matter.
    std::size_t pluralIndex(std::int64_t count, std::size_t variantCount) const noexcept;

    /// The key's count text for `count` in this language: the plural variant
    /// chosen by pluralIndex (the last one when the text has fewer), with the
    /// decimal count, sign included, in place of "%@".
    std::string countText(NadrelText key, std::int64_t count) const;

    /// The language for a stored preference: the language it names, otherwise
    /// (automatic, absent or unknown) the system's, otherwise English.
    static NadrelLanguage resolve(std::optional<std::string_view> preference,
                                  std::span<const std::string> preferredLanguages);

    /// The first of the user's preferred languages (BCP 47 tags such as
    /// "de-CH" or "zh-Hant-TW", in order) that names an interface language;
    /// none when none does.
    static std::optional<NadrelLanguage> fromSystem(std::span<const std::string> preferredLanguages);

private:
    Case case_;
};

}  // namespace nadrel
