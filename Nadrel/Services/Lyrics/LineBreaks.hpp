#pragma once

#include <string_view>
#include <vector>

namespace nadrel::lyrics {

/// Splits UTF-8 text at every line-break character (U+000A to U+000D,
/// U+0085, U+2028, U+2029), each on its own: "\r\n" therefore leaves an
/// empty piece between its two characters. The pieces are slices of the
/// input.
std::vector<std::string_view> splitAtLineBreaks(std::string_view utf8);

}  // namespace nadrel::lyrics
