#pragma once

#include <span>
#include <string>
#include <string_view>

namespace nadrel {

/// The symbols the views show, by their symbol names ("play.fill"), each
/// drawn by one bundled icon file. A name the catalogue does not know shows
/// the fallback icon, so a misspelt name is visible instead of blank.
class SymbolIconCatalog {
public:
    static constexpr std::string_view kFallbackSymbol = "questionmark.square";

    /// Every known symbol name, sorted.
    static std::span<const std::string_view> names() noexcept;
    static bool contains(std::string_view symbol) noexcept;
    /// The icon file for a symbol: its name with dots as dashes and ".svg"
    /// ("play.fill" → "play-fill.svg"); the fallback's file when unknown.
    static std::string iconFile(std::string_view symbol);
};

}  // namespace nadrel
