#pragma once

#include "Nadrel/Views/Items/ArtworkStoreHandle.hpp"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

namespace nadrel {

/// A row's visibility flip as the artwork pipeline sees it: recorded in the
/// store's diagnostics under the row's surface, and answered with the lane
/// the row's picture is promoted to ("foreground" when it became visible,
/// "prefetch" when it left). Main thread only.
class ArtworkVisibilityReport : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(nadrel::ArtworkStoreHandle* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString surface READ surface WRITE setSurface NOTIFY surfaceChanged)

public:
    explicit ArtworkVisibilityReport(QObject* parent = nullptr);
    ~ArtworkVisibilityReport() override;

    ArtworkStoreHandle* store() const { return store_; }
    void setStore(ArtworkStoreHandle* store);
    QString surface() const { return surface_; }
    void setSurface(const QString& surface);

    /// Records the flip (without a store, nothing is recorded) and returns
    /// the lane's name.
    Q_INVOKABLE QString report(bool visible);

signals:
    void storeChanged();
    void surfaceChanged();

private:
    QPointer<ArtworkStoreHandle> store_;
    QString surface_;
};

}  // namespace nadrel
