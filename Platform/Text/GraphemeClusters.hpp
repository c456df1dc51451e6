#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace nadrel::text {

/// Extended grapheme clusters (user-perceived characters, UAX #29) of UTF-8
/// text. Results are slices of the input, which must outlive them. Ill-formed
/// sequences count as U+FFFD. Thread-safe: each thread keeps its own break
/// iterator.
class GraphemeClusters {
public:
    /// The byte length of the first cluster; 0 for empty text.
    static std::size_t firstLength(std::string_view utf8);

    /// Every cluster in order; empty for empty text.
    static std::vector<std::string_view> split(std::string_view utf8);

    /// The byte length of the first `clusters` clusters (the whole text when
    /// it has fewer), so that `utf8.substr(0, prefixLength(utf8, 3))` is its
    /// first three user-perceived characters.
    static std::size_t prefixLength(std::string_view utf8, std::size_t clusters);

    /// The number of clusters.
    static std::size_t count(std::string_view utf8);
};

}  // namespace nadrel::text
