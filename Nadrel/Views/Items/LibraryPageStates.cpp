/*
 * Converts page and state names from QML into enums, lets the presenter choose what to show, and
 * converts its answer back to a name. Names that match nothing end in "content", so the page
 * itself is drawn.
 */
#include "LibraryPageStates.hpp"

#include "Nadrel/Presenters/LibraryPageStatePresenter.hpp"

#include <array>
#include <optional>
#include <utility>

namespace nadrel {
namespace {

using PageStatePresenter = LibraryPageStatePresenter;

// Read in both directions by shownState(), from name to state and back. A state without an entry
// here would be shown as "content".
constexpr std::array<std::pair<PageStatePresenter::State, const char*>, 5> kLibraryPageStateNames{{
    {PageStatePresenter::State::loadingPlaceholder, "loadingPlaceholder"},
    {PageStatePresenter::State::notConnected, "notConnected"},
    {PageStatePresenter::State::offline, "offline"},
    {PageStatePresenter::State::emptyLibrary, "emptyLibrary"},
    {PageStatePresenter::State::content, "content"},
}};

// Compares against pageViewName() for each listed page, so the names are not repeated here; a page
// left out of the list counts as unknown.
std::optional<ShellPage> libraryPageNamed(const QString& name) {
    for (const auto page : {ShellPage::home, ShellPage::albums, ShellPage::artists, ShellPage::genres,
                            ShellPage::favorites, ShellPage::searchResults}) {
        const auto view = pageViewName(page);
        if (name == QLatin1String(view.data(), static_cast<qsizetype>(view.size()))) return page;
    }
    return std::nullopt;
}

}  // namespace

LibraryPageStates::LibraryPageStates(QObject* parent) : QObject(parent) {}

QString LibraryPageStates::shownState(const QString& page, const QString& pageState,
                                      bool isShowingRecentAdditions) const {
    const auto shellPage = libraryPageNamed(page);
    if (!shellPage) return QStringLiteral("content");
    for (const auto& [state, name] : kLibraryPageStateNames) {
        if (pageState != QLatin1String(name)) continue;
        // For example, "offline" matches the third entry; should the presenter answer content, the
        // inner loop finds the fifth entry and returns "content".
        const auto shown = PageStatePresenter::shownState(*shellPage, state, isShowingRecentAdditions);
        for (const auto& [candidate, shownName] : kLibraryPageStateNames)
            if (candidate == shown) return QString::fromLatin1(shownName);
    }
    return QStringLiteral("content");
}

}  // namespace nadrel
