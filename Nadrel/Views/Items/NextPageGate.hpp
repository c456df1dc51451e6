#pragma once

#include "Nadrel/Presenters/NextPageRowState.hpp"

#include <QObject>
#include <QQmlEngine>

namespace nadrel {

/// The load gate of a next-page row: one load at a time; a load that left
/// the row on screen and added items asks for the next.
///     NextPageGate { id: gate; itemCount: results.count
///                    onLoadRequested: load(() => gate.finished()) }
/// Main thread only.
class NextPageGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int itemCount MEMBER itemCount_ NOTIFY itemCountChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    explicit NextPageGate(QObject* parent = nullptr);

    bool loading() const { return state_.isLoading(); }

    /// The row's visibility flipped.
    Q_INVOKABLE void visibilityChanged(bool visible);
    /// The running load returned, whatever it achieved.
    Q_INVOKABLE void finished();

signals:
    void itemCountChanged();
    void loadingChanged();
    void loadRequested();

private:
    void apply(bool start, bool wasLoading);

    int itemCount_ = 0;
    NextPageRowState state_;
};

}  // namespace nadrel
