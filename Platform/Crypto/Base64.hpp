#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel::crypto {

/// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(std::span<const std::uint8_t> bytes);

/// The bytes of a strict standard base64 text: a length that is a multiple
/// of four, padding only at the end, no other character (no white space).
/// None for anything else.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace nadrel::crypto
