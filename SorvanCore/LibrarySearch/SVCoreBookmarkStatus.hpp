#pragma once

#include "Platform/Json/EnumText.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace sorvan {

/// Whether a stored file reference still resolves.
enum class SVCoreBookmarkStatus { valid, stale, missing };

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::SVCoreBookmarkStatus> {
    static constexpr std::array cases{
        std::pair{sorvan::SVCoreBookmarkStatus::valid, std::string_view("valid")},
        std::pair{sorvan::SVCoreBookmarkStatus::stale, std::string_view("stale")},
        std::pair{sorvan::SVCoreBookmarkStatus::missing, std::string_view("missing")},
    };
};

namespace sorvan {

/// The case whose raw text is exactly `text` (case-sensitive); none otherwise.
inline std::optional<SVCoreBookmarkStatus> bookmarkStatusFromRawValue(std::string_view text) {
    return nadrel::fromRawValue<SVCoreBookmarkStatus>(text);
}

}  // namespace sorvan
