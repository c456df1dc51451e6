#pragma once

#include <string_view>

namespace nadrel {

/// What the library area of the window can show.
struct LibraryAvailability {
    enum class Kind { showingLibrary, loading, empty, connectionFailed };

    Kind kind = Kind::loading;
    /// Only for showingLibrary: the albums come from the local index and no
    /// server session has been confirmed in this run.
    bool isLocalOnly = false;

    static constexpr LibraryAvailability showingLibrary(bool localOnly) { return {Kind::showingLibrary, localOnly}; }
    static constexpr LibraryAvailability loading() { return {Kind::loading, false}; }
    static constexpr LibraryAvailability empty() { return {Kind::empty, false}; }
    static constexpr LibraryAvailability connectionFailed() { return {Kind::connectionFailed, false}; }

    constexpr bool isShowingLibrary() const noexcept { return kind == Kind::showingLibrary; }

    bool operator==(const LibraryAvailability&) const = default;
};

/// The case name: "showingLibrary", "loading", "empty", "connectionFailed".
constexpr std::string_view caseName(LibraryAvailability::Kind kind) noexcept {
    switch (kind) {
        case LibraryAvailability::Kind::showingLibrary: return "showingLibrary";
        case LibraryAvailability::Kind::loading: return "loading";
        case LibraryAvailability::Kind::empty: return "empty";
        case LibraryAvailability::Kind::connectionFailed: return "connectionFailed";
    }
    return "loading";
}

}  // namespace nadrel
