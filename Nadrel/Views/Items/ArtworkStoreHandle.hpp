#pragma once

#include <QObject>
#include <QQmlEngine>

namespace nadrel {

class ArtworkDiagnostics;
class ArtworkPresentationStore;

/// Hands the window's artwork store to the artwork views. The window (or a
/// test) owns the store and the handle; views only read through it. Main
/// thread only.
class ArtworkStoreHandle final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window hands its artwork store to the views.")

public:
    ArtworkStoreHandle(ArtworkPresentationStore& store, ArtworkDiagnostics& diagnostics, QObject* parent = nullptr);

    ArtworkPresentationStore& store() const { return store_; }
    ArtworkDiagnostics& diagnostics() const { return diagnostics_; }

private:
    ArtworkPresentationStore& store_;
    ArtworkDiagnostics& diagnostics_;
};

}  // namespace nadrel
