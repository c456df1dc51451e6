/*
 * Builds the top bar's texts on demand from the port's counts and the current language. No text is
 * stored, so QML shows a new value only after changed() makes it read again; a language change,
 * refresh and stopSync emit it.
 */
#include "Nadrel/Views/Bridge/TopBarBridge.hpp"

#include "Nadrel/Presenters/TopBarPresenter.hpp"

#include <QPointer>

namespace nadrel {

TopBarBridge::TopBarBridge(TopBarPort& port, NadrelLocalizationState& localization, QObject* parent)
    : QObject(parent), port_(port), localization_(localization) {
    QPointer<TopBarBridge> self(this);
    // The guarded pointer turns a notification that arrives after the bridge is gone into a no-op.
    languageSubscription_ = localization_.observe([self](NadrelLanguage) {
        if (self) emit self->changed();
    });
}

TopBarBridge::~TopBarBridge() = default;

QString TopBarBridge::artistsText() const {
    return QString::fromStdString(
        TopBarPresenter::counts(port_.artistCount(), port_.albumCount(), localization_.language()).artists);
}

QString TopBarBridge::separator() const {
    const auto text = TopBarPresenter::kCountSeparator;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString TopBarBridge::albumsText() const {
    return QString::fromStdString(
        TopBarPresenter::counts(port_.artistCount(), port_.albumCount(), localization_.language()).albums);
}

void TopBarBridge::stopSync() {
    // The presenter gets the port's cancellation and returns the status text, which is copied into
    // a std::string for publishing.
    port_.publishStatus(std::string(TopBarPresenter::stopSync(port_.syncCancellation())));
    emit changed();
}

bool TopBarBridge::showsClearButton(const QString& searchText) const {
    return TopBarPresenter::showsClearButton(searchText.toStdString());
}

}  // namespace nadrel
