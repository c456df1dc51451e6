/*
 * Turns window events into calls on the model port and the optional services. Routing and start-up
 * share two pieces of state, the current page and the started flag: a page routed before the
 * window appears is only remembered, and windowAppeared carries out its work after bootstrap.
 * Later page changes do that work at once.
 */
#include "Nadrel/Presenters/MainWindowPresenter.hpp"

#include "Nadrel/Artwork/AlbumUISpans.hpp"
#include "Nadrel/Localization/NadrelLocalizationState.hpp"

namespace nadrel {

// The model is held by reference and the localization and span services by plain pointer, so they
// must outlive the presenter.
MainWindowPresenter::MainWindowPresenter(MainWindowModelPort& model, Services services)
    : model_(model), services_(std::move(services)) {}

void MainWindowPresenter::windowAppeared() {
    if (services_.startDiagnostics) services_.startDiagnostics();
    if (started_) return;
    // Set before bootstrap, so a call that came back in here during start-up would not start it
    // twice.
    started_ = true;
    model_.bootstrap();
    if (services_.startUpdateCheck) services_.startUpdateCheck();
    // The page routed before the window showed appears now.
    if (page_) pageAppeared(*page_);
}

void MainWindowPresenter::languagePreferenceChanged(const std::optional<std::string>& preference) {
    if (services_.localization == nullptr) return;
    const auto preferred = services_.preferredLanguages ? services_.preferredLanguages() : std::vector<std::string>{};
    std::optional<std::string_view> text;
    // The view borrows the caller's string, which stays alive for the whole call.
    if (preference) text = *preference;
    services_.localization->setLanguage(NadrelLanguage::resolve(text, preferred));
}

void MainWindowPresenter::searchTextChanged() { model_.searchTextChanged(); }

void MainWindowPresenter::selectedTabChanged(LibraryTab tab) {
    if (tab == LibraryTab::albums && services_.albumSpans != nullptr)
        services_.albumSpans->pageEnter(model_.presentationAlbumCount(), model_.presentationCatalogRevision());
    model_.tabPresentationReady();
}

bool MainWindowPresenter::applicationBecameActive(bool searchFieldFocused, std::string_view searchText) {
    const bool keepsFocus = searchFieldFocused && !searchText.empty();
    model_.refresh(LibraryRefreshTrigger::activation);
    return keepsFocus;
}

ShellPage MainWindowPresenter::route(std::string_view searchText, LibraryTab selectedTab) {
    const auto page = routePage(searchText, selectedTab);
    // Routing to the page already shown does nothing more, so typing further letters that lead to
    // the same page causes no repeated refresh or trace.
    if (page_ == page) return page;
    page_ = page;
    // Before start-up the page's work is left to windowAppeared; doing it here too would run it
    // twice for the first page.
    if (started_) pageAppeared(page);
    return page;
}

void MainWindowPresenter::pageAppeared(ShellPage page) {
    if (page == ShellPage::home) model_.refresh(LibraryRefreshTrigger::homeAppear);
    if (page == ShellPage::albums) albumsPageBuilt();
}

void MainWindowPresenter::presentationChanged() {
    if (started_ && page_ == ShellPage::albums) albumsPageBuilt();
}

void MainWindowPresenter::albumsPageBuilt() {
    if (services_.albumSpans != nullptr)
        services_.albumSpans->pageBody(model_.presentationAlbumCount(), model_.presentationArtistCount());
}

}  // namespace nadrel
