#pragma once

#include <optional>
#include <string_view>

namespace nadrel {

/// The route to the server: its local-network address or its public one.
/// The raw text ("lan", "public") labels requests in diagnostics.
enum class NavidromeRoute { lan, public_ };

constexpr std::string_view rawText(NavidromeRoute route) noexcept {
    return route == NavidromeRoute::lan ? "lan" : "public";
}

constexpr std::optional<NavidromeRoute> navidromeRouteFromText(std::string_view text) noexcept {
    if (text == "lan") return NavidromeRoute::lan;
    if (text == "public") return NavidromeRoute::public_;
    return std::nullopt;
}

}  // namespace nadrel
