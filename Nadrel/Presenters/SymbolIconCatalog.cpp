/*
 * Answers which symbol names are known and which icon file draws a symbol. Lookups use a sorted
 * copy of the list, and an unknown name is swapped for the fallback before the file name is built.
 */
#include "Nadrel/Presenters/SymbolIconCatalog.hpp"

#include <algorithm>
#include <array>

namespace nadrel {
namespace {

// May be in any order. Keep the size equal to the number of names: too small does not compile, too
// large adds empty names that contains() would accept.
constexpr std::array<std::string_view, 40> kSymbols{
    "arrow.down.circle",
    "arrow.down.circle.fill",
    "backward.fill",
    "checkmark",
    "chevron.right",
    "exclamationmark.triangle",
    "forward.fill",
    "gearshape",
    "guitars",
    "magnifyingglass",
    "music.mic",
    "music.note",
    "music.note.list",
    "opticaldisc",
    "pause.circle.fill",
    "pause.fill",
    "person.fill",
    "play.circle.fill",
    "play.fill",
    "questionmark.square",
    "rectangle.stack",
    "repeat",
    "repeat.1",
    "shuffle",
    "slider.horizontal.3",
    "speaker.wave.2.fill",
    "square.grid.2x2",
    "square.grid.3x3",
    "star",
    "star.fill",
    "text.line.first.and.arrowtriangle.forward",
    "text.quote",
    "waveform",
    "waveform.badge.checkmark",
    "waveform.slash",
    "wifi.exclamationmark",
    "wifi.slash",
    "xmark",
    "xmark.circle.fill",
    "chevron.down",
};

// Sorted once, on first use; the static lives on, so the span names() returns stays valid.
const std::array<std::string_view, kSymbols.size()>& sortedSymbols() {
    static const auto sorted = [] {
        auto copy = kSymbols;
        std::sort(copy.begin(), copy.end());
        return copy;
    }();
    return sorted;
}

}  // namespace

std::span<const std::string_view> SymbolIconCatalog::names() noexcept { return sortedSymbols(); }

bool SymbolIconCatalog::contains(std::string_view symbol) noexcept {
    // Binary search needs the sorted copy; kSymbols itself ends with "chevron.down", out of order.
    return std::binary_search(sortedSymbols().begin(), sortedSymbols().end(), symbol);
}

std::string SymbolIconCatalog::iconFile(std::string_view symbol) {
    // A misspelt "play.fil" ends as "questionmark-square.svg".
    std::string file(contains(symbol) ? symbol : kFallbackSymbol);
    std::replace(file.begin(), file.end(), '.', '-');
    return file + ".svg";
}

}  // namespace nadrel
