#pragma once

#include <compare>
#include <memory>
#include <string>
#include <string_view>

namespace nadrel::text {

/// A locale's collator for the "localized standard" comparison that list
/// orders use: letter case is ignored, accents are not, and runs of decimal
/// digits compare by numeric value ("8-Bit" before "16-Bit", "Part 2" before
/// "Part 10"). Texts are UTF-8; ill-formed sequences compare as U+FFFD.
///
/// One object is not safe for concurrent use; use
/// localizedStandardCompare() for the user's locale from any thread.
class Collator {
public:
    /// How runs of decimal digits compare: by numeric value ("Part 2" before
    /// "Part 10") or digit by digit as ordinary characters ("Part 10" first).
    enum class DigitOrder { numeric, textual };

    /// Throws std::runtime_error when ICU has no collation data at all (the
    /// root collation is always present, so an unknown locale falls back to it).
    explicit Collator(std::string_view localeID, DigitOrder digits = DigitOrder::numeric);
    ~Collator();
    Collator(Collator&&) noexcept;
    Collator& operator=(Collator&&) noexcept;

    std::weak_ordering compare(std::string_view a, std::string_view b) const noexcept;

    /// The text's sort key: comparing two keys byte by byte (std::string's
    /// own comparison) orders their texts exactly as compare() does, without
    /// collating again. Keys of different collators do not compare.
    std::string sortKey(std::string_view text) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

/// The localized standard comparison with the process's default locale (from
/// the environment: LC_ALL, LC_COLLATE, LANG). Thread-safe: every thread keeps
/// its own collator.
std::weak_ordering localizedStandardCompare(std::string_view a, std::string_view b) noexcept;

/// The process's default locale identifier as ICU sees it ("en_US", "de");
/// "en_US" when the environment names the C or POSIX locale.
std::string defaultLocaleID();

}  // namespace nadrel::text
