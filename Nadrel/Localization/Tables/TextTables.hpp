#pragma once

#include "Nadrel/Localization/NadrelText.hpp"

#include <span>
#include <string_view>

/// The constant texts of the twelve interface languages. Each list names its
/// keys explicitly, so a language that lacks a key simply has no entry for it
/// and the lookup falls back to English. The texts live in static storage for
/// the whole run of the program.
namespace nadrel::texttables {

struct TextEntry {
    NadrelText key;
    std::string_view text;
};

std::span<const TextEntry> simplifiedChineseTexts();
std::span<const TextEntry> traditionalChineseTexts();
std::span<const TextEntry> englishTexts();
std::span<const TextEntry> japaneseTexts();
std::span<const TextEntry> spanishTexts();
std::span<const TextEntry> portugueseTexts();
std::span<const TextEntry> germanTexts();
std::span<const TextEntry> frenchTexts();
std::span<const TextEntry> koreanTexts();
std::span<const TextEntry> russianTexts();
std::span<const TextEntry> italianTexts();
std::span<const TextEntry> polishTexts();

}  // namespace nadrel::texttables
