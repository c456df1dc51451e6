#pragma once

#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Presenters/TopBarPort.hpp"

#include <QObject>
#include <QString>

namespace nadrel {

/// The top bar's counts and sync control as Qt Quick sees them, from
/// TopBarPresenter over what the port reports. The owner calls refresh()
/// when the counts or the sync state changed. Main thread only.
class TopBarBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString artistsText READ artistsText NOTIFY changed)
    Q_PROPERTY(QString separator READ separator CONSTANT)
    Q_PROPERTY(QString albumsText READ albumsText NOTIFY changed)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY changed)

public:
    TopBarBridge(TopBarPort& port, NadrelLocalizationState& localization, QObject* parent = nullptr);
    ~TopBarBridge() override;

    QString artistsText() const;
    QString separator() const;
    QString albumsText() const;
    bool isSyncing() const { return port_.isSyncing(); }

    Q_INVOKABLE void refresh() { emit changed(); }
    /// The Cancel button: asks the sync to stop and publishes the status.
    Q_INVOKABLE void stopSync();
    /// The search field's clear button shows only over some text.
    Q_INVOKABLE bool showsClearButton(const QString& searchText) const;

signals:
    void changed();

private:
    TopBarPort& port_;
    NadrelLocalizationState& localization_;
    NadrelLocalizationState::Subscription languageSubscription_;
};

}  // namespace nadrel
