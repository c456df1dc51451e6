#include "Platform/Text/Folding.hpp"

#include "Platform/Text/Collation.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <new>

namespace nadrel::text {
namespace {

bool isTurkicLanguage(std::string_view localeID) {
    const icu::Locale locale(std::string(localeID).c_str());
    const std::string_view language = locale.getLanguage();
    return language == "tr" || language == "az";
}

bool isAsciiText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string fold(std::string_view utf8, bool turkic) {
    if (isAsciiText(utf8) && !turkic) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    text.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::bad_alloc();
    icu::UnicodeString decomposed = nfd->normalize(text, status);
    if (U_FAILURE(status)) throw std::bad_alloc();

    icu::UnicodeString bare;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        i += U16_LENGTH(c);
    }
    icu::UnicodeString composed = nfc->normalize(bare, status);
    if (U_FAILURE(status) || composed.isBogus()) throw std::bad_alloc();
    std::string out;
    composed.toUTF8String(out);
    return out;
}

}  // namespace

std::string foldingCaseAndDiacritics(std::string_view utf8, std::string_view localeID) {
    return fold(utf8, isTurkicLanguage(localeID));
}

std::string foldingCaseAndDiacritics(std::string_view utf8) {
    thread_local const bool turkic = isTurkicLanguage(defaultLocaleID());
    return fold(utf8, turkic);
}

}  // namespace nadrel::text
