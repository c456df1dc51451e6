#pragma once

#include "Nadrel/Library/LibraryTab.hpp"
#include "Nadrel/Presenters/MainWindowModelPort.hpp"
#include "Nadrel/Presenters/ShellPage.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel {

class AlbumUISpans;
class NadrelLocalizationState;

/// The main window's decisions: start-up, the reactions to observed
/// changes and the page router's side effects. The view layer calls one
/// method per event; none of them runs for an initial value, because the
/// view layer reports only changes. Main thread only.
class MainWindowPresenter {
public:
    struct Services {
        /// The update check at start (start-up task 2).
        std::function<void()> startUpdateCheck;
        /// The artwork statistics timer and the main-thread stall monitor;
        /// each does nothing when it already runs.
        std::function<void()> startDiagnostics;
        /// The interface-language state the window shares with every view.
        NadrelLocalizationState* localization = nullptr;
        /// The system's preferred languages, best first.
        std::function<std::vector<std::string>()> preferredLanguages;
        AlbumUISpans* albumSpans = nullptr;
    };

    MainWindowPresenter(MainWindowModelPort& model, Services services);

    /// The window's content appeared. Diagnostics start every time (they
    /// start once by themselves); the two start-up tasks only the first
    /// time, after which the page already routed appears.
    void windowAppeared();
    bool hasStarted() const noexcept { return started_; }

    /// "nadrel.language.v1" changed: the preference is resolved against the
    /// system's languages and made current. Setting it writes the setting
    /// once more; that second call resolves the same language and changes
    /// nothing.
    void languagePreferenceChanged(const std::optional<std::string>& preference);

    void searchTextChanged();
    void selectedTabChanged(LibraryTab tab);

    /// The application became active. Returns whether the search field
    /// keeps the focus: a focused field that is empty (not even a space)
    /// loses it. A refresh with the trigger `activation` follows either way.
    bool applicationBecameActive(bool searchFieldFocused, std::string_view searchText);

    /// The page router. Returns the page to show for the search text and
    /// tab and, once the window has appeared, does the page's work on showing
    /// it: the home page refreshes each time it appears; the albums page
    /// traces its body.
    ShellPage route(std::string_view searchText, LibraryTab selectedTab);
    /// The presentation changed: the albums page, when shown, is built anew.
    void presentationChanged();
    std::optional<ShellPage> currentPage() const noexcept { return page_; }

private:
    void pageAppeared(ShellPage page);
    void albumsPageBuilt();

    MainWindowModelPort& model_;
    Services services_;
    bool started_ = false;
    std::optional<ShellPage> page_;
};

}  // namespace nadrel
