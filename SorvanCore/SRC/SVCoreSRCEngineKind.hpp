#pragma once

#include "Platform/Json/EnumText.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace sorvan {

/// The engine family a conversion configuration is meant for. `r8brain` is
/// descriptive only: there is no engine of that kind.
enum class SVCoreSRCEngineKind { kaiser, r8brain, apple, soxProfile };

}  // namespace sorvan

template <>
struct nadrel::EnumText<sorvan::SVCoreSRCEngineKind> {
    static constexpr std::array<std::pair<sorvan::SVCoreSRCEngineKind, std::string_view>, 4> cases{{
        {sorvan::SVCoreSRCEngineKind::kaiser, "kaiser"},
        {sorvan::SVCoreSRCEngineKind::r8brain, "r8brain"},
        {sorvan::SVCoreSRCEngineKind::apple, "apple"},
        {sorvan::SVCoreSRCEngineKind::soxProfile, "soxProfile"},
    }};
};
