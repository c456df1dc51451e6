#pragma once

#include <string>
#include <string_view>

namespace nadrel::text {

/// Folds UTF-8 text for case- and diacritic-insensitive matching: full case
/// folding (Turkic dotted and dotless i when the locale's language is Turkish
/// or Azerbaijani), then every nonspacing mark of the canonical decomposition
/// removed, then recomposed (NFC). "Cantopóp" and "CANTOPOP" both become
/// "cantopop". Ill-formed UTF-8 reads as U+FFFD. Never throws but
/// std::bad_alloc.
std::string foldingCaseAndDiacritics(std::string_view utf8, std::string_view localeID);

/// The same with the process's default locale. Thread-safe.
std::string foldingCaseAndDiacritics(std::string_view utf8);

}  // namespace nadrel::text
