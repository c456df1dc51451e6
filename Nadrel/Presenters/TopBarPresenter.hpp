#pragma once

#include "Nadrel/Library/LibraryTab.hpp"
#include "Nadrel/Localization/NadrelLanguage.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel {

class LibrarySyncCancellation;

/// The decisions of the window's top bar: counts, tabs, the stop-sync text
/// and the search field's clear button. Pure functions; main thread.
struct TopBarPresenter {
    /// The status the stop action sets, also without a cancellation object.
    static constexpr std::string_view kStoppingSyncText = "Stopping sync\u2026";
    /// The separator between the counts (not looked up).
    static constexpr std::string_view kCountSeparator = "\u00B7";

    struct Counts {
        std::string artists;
        std::string albums;
        bool operator==(const Counts&) const = default;
    };
    /// "0 artists", "0 albums": plural forms of the interface language.
    static Counts counts(std::int64_t artistCount, std::int64_t albumCount, NadrelLanguage language);

    struct Tab {
        LibraryTab tab;
        std::string title;
        bool isSelected = false;
        bool operator==(const Tab&) const = default;
    };
    /// The five tabs in display order.
    static std::vector<Tab> tabs(LibraryTab selected, NadrelLanguage language);

    /// Asks a running sync to stop (when there is a cancellation object) and
    /// returns the status text to publish.
    static std::string_view stopSync(LibrarySyncCancellation* cancellation) noexcept;

    static bool showsClearButton(std::string_view searchText) noexcept { return !searchText.empty(); }
};

}  // namespace nadrel
