#include "Platform/Text/Collation.hpp"

#include <unicode/locid.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>

#include <stdexcept>
#include <string>

namespace nadrel::text {

struct Collator::Handle {
    UCollator* collator = nullptr;
    ~Handle() {
        if (collator != nullptr) ucol_close(collator);
    }
};

Collator::Collator(std::string_view localeID, DigitOrder digits) : handle_(std::make_unique<Handle>()) {
    const std::string id(localeID);
    UErrorCode status = U_ZERO_ERROR;
    handle_->collator = ucol_open(id.c_str(), &status);
    if (U_FAILURE(status) || handle_->collator == nullptr) {
        throw std::runtime_error(std::string("could not open a collator for locale '") + id + "': " +
                                 u_errorName(status));
    }
    // Secondary strength ignores case (a tertiary difference) but keeps
    // accents; numeric collation compares digit runs by value.
    ucol_setStrength(handle_->collator, UCOL_SECONDARY);
    ucol_setAttribute(handle_->collator, UCOL_NUMERIC_COLLATION,
                      digits == DigitOrder::numeric ? UCOL_ON : UCOL_OFF, &status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("could not configure the collator: ") + u_errorName(status));
    }
}

Collator::~Collator() = default;
Collator::Collator(Collator&&) noexcept = default;
Collator& Collator::operator=(Collator&&) noexcept = default;

std::weak_ordering Collator::compare(std::string_view a, std::string_view b) const noexcept {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        ucol_strcollUTF8(handle_->collator, a.data(), static_cast<std::int32_t>(a.size()), b.data(),
                         static_cast<std::int32_t>(b.size()), &status);
    if (U_FAILURE(status)) {
        // Only a text longer than INT32_MAX could get here; order it by bytes.
        const int c = a.compare(b);
        return c < 0 ? std::weak_ordering::less : c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    }
    switch (result) {
        case UCOL_LESS: return std::weak_ordering::less;
        case UCOL_GREATER: return std::weak_ordering::greater;
        case UCOL_EQUAL: break;
    }
    return std::weak_ordering::equivalent;
}

std::string Collator::sortKey(std::string_view text) const {
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::string key(static_cast<std::size_t>(unicode.length()) * 2 + 16, '\0');
    for (;;) {
        // The returned length counts the terminating zero byte, which is not
        // part of the key (a shorter key with a zero would order wrongly).
        const std::int32_t needed =
            ucol_getSortKey(handle_->collator, unicode.getBuffer(), unicode.length(),
                            reinterpret_cast<std::uint8_t*>(key.data()), static_cast<std::int32_t>(key.size()));
        if (needed <= 0) return {};
        if (static_cast<std::size_t>(needed) <= key.size()) {
            key.resize(static_cast<std::size_t>(needed) - 1);
            return key;
        }
        key.resize(static_cast<std::size_t>(needed));
    }
}

std::string defaultLocaleID() {
    std::string id = icu::Locale::getDefault().getName();
    // ICU reads the C and POSIX locales as en_US_POSIX, whose collation puts
    // every capital before every small letter. Those locales mean that the
    // user chose none, so the ordinary English rules apply.
    if (id == "en_US_POSIX" || id == "c" || id == "C") id = "en_US";
    return id;
}

std::weak_ordering localizedStandardCompare(std::string_view a, std::string_view b) noexcept {
    // ucol_open falls back to the root collation for any locale, so this
    // cannot throw short of ICU's data being missing from the build.
    thread_local const Collator collator(defaultLocaleID());
    return collator.compare(a, b);
}

}  // namespace nadrel::text
