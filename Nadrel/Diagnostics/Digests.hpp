#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nadrel {

/// MD5 of the bytes as 32 lower-case hexadecimal digits. Callers pass the
/// UTF-8 bytes of a text (the server token, Last.fm signatures).
std::string md5Hex(std::span<const std::uint8_t> bytes);
std::string md5Hex(std::string_view utf8);

/// The low 32 bits of the FNV-1a 64-bit hash of the text's UTF-8 bytes, in
/// lower-case hexadecimal without leading zeros (1 to 8 digits). A label for
/// diagnostic lines, not a security digest.
std::string stableHexHash(std::string_view utf8);

}  // namespace nadrel
