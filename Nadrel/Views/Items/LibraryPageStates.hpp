#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace nadrel {

/// The window's choice between a page and the shared library state, for QML:
///     LibraryPageStates.shownState(shell.page, viewModel.pageState, shell.isShowingRecentAdditions)
/// answers the state to draw over the page area, or "content" for the page
/// itself. Main thread only.
class LibraryPageStates : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit LibraryPageStates(QObject* parent = nullptr);

    /// `page` is a page view's name ("HomePage", ...), `pageState` the view
    /// model's ("loadingPlaceholder", "notConnected", "offline",
    /// "emptyLibrary" or "content"); anything unknown reads as "content".
    Q_INVOKABLE QString shownState(const QString& page, const QString& pageState, bool isShowingRecentAdditions) const;
};

}  // namespace nadrel
