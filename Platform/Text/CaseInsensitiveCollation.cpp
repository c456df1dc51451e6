#include "Platform/Text/CaseInsensitiveCollation.hpp"

#include "Platform/Text/Collation.hpp"

namespace nadrel::text {

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) noexcept {
    // ucol_open falls back to the root collation for any locale, so this
    // cannot throw short of ICU's data being missing from the build.
    thread_local const Collator collator(defaultLocaleID(), Collator::DigitOrder::textual);
    return collator.compare(a, b);
}

}  // namespace nadrel::text
