/*
 * Turns plain values into the top bar's texts and tabs, and passes a stop request on to the
 * running sync. It keeps no state, so the caller has to publish the text that stopSync returns.
 */
#include "Nadrel/Presenters/TopBarPresenter.hpp"

#include "Nadrel/Localization/LibraryTabTitle.hpp"
#include "Nadrel/Sync/LibrarySyncCancellation.hpp"

namespace nadrel {

TopBarPresenter::Counts TopBarPresenter::counts(std::int64_t artistCount, std::int64_t albumCount,
                                                NadrelLanguage language) {
    return {language.countText(NadrelText::artistCount, artistCount),
            language.countText(NadrelText::albumCount, albumCount)};
}

std::vector<TopBarPresenter::Tab> TopBarPresenter::tabs(LibraryTab selected, NadrelLanguage language) {
    std::vector<Tab> result;
    // This list sets the display order. A new LibraryTab must be added by hand, or it gets no tab.
    for (LibraryTab tab : {LibraryTab::home, LibraryTab::albums, LibraryTab::artists, LibraryTab::genres,
                           LibraryTab::favorites}) {
        result.push_back({tab, std::string(localizedTitle(tab, language)), tab == selected});
    }
    return result;
}

std::string_view TopBarPresenter::stopSync(LibrarySyncCancellation* cancellation) noexcept {
    if (cancellation) cancellation->cancel();
    return kStoppingSyncText;
}

}  // namespace nadrel
