/*
 * Binds the handle to a store and a diagnostics object by reference, so both must outlive it.
 */
#include "Nadrel/Views/Items/ArtworkStoreHandle.hpp"

namespace nadrel {

ArtworkStoreHandle::ArtworkStoreHandle(ArtworkPresentationStore& store, ArtworkDiagnostics& diagnostics,
                                       QObject* parent)
    : QObject(parent), store_(store), diagnostics_(diagnostics) {}

}  // namespace nadrel
