#pragma once

#include "Platform/Json/JsonCoding.hpp"

#include <string>

namespace sorvan {

// Pieces of the audio core's one-line diagnostic texts: blank-separated
// key=value items, rates as whole numbers truncated toward zero, flags as
// 1 or 0, absent values as "unknown" or "none".

/// A rate truncated toward zero ("44100" for 44100.9, "0" for -0.4). A NaN
/// reads "nan" and an infinity "inf" or "-inf" rather than an undefined cast.
std::string wholeNumberText(double value);

constexpr const char* flagText(bool value) noexcept { return value ? "1" : "0"; }
constexpr const char* boolText(bool value) noexcept { return value ? "true" : "false"; }

/// nlohmann's insertion-ordered object: the forms whose key order is fixed
/// are written through it, so their text keeps that order.
using OrderedJson = nlohmann::ordered_json;

/// Compact JSON text of a value whose ordered form exists, keys in the
/// order the form fixes.
template <typename T>
std::string orderedJSONText(const T& value) {
    OrderedJson out;
    to_json(out, value);
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sorvan
