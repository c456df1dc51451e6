#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace nadrel {

/// Raw texts of an enumeration. Specialise with
///   static constexpr std::array<std::pair<E, std::string_view>, N> cases{...};
/// listing every case in declaration order. JSON coding, raw-value
/// conversion and "all cases" lists then come from that one table.
template <typename E>
struct EnumText;

template <typename E>
concept HasEnumText = requires { EnumText<E>::cases; };

template <HasEnumText E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [candidate, text] : EnumText<E>::cases) {
        if (candidate == value) return text;
    }
    return {};
}

/// The case whose raw text is `text`; none for any other text.
template <HasEnumText E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (const auto& [candidate, raw] : EnumText<E>::cases) {
        if (raw == text) return candidate;
    }
    return std::nullopt;
}

template <HasEnumText E>
constexpr auto allCases() {
    std::array<E, EnumText<E>::cases.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = EnumText<E>::cases[i].first;
    return out;
}

}  // namespace nadrel
