#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sorvan {

/// Bytes as two upper-case hexadecimal digits each, separated by single
/// spaces ("0A FF 05"), for the diagnostic preview lines.
std::string hexPreview(std::span<const std::uint8_t> bytes);

}  // namespace sorvan
