#pragma once

#include "Nadrel/Views/Bridge/AlbumSubsetListModel.hpp"
#include "Nadrel/Views/Bridge/FavoritesPageBridge.hpp"
#include "Nadrel/Views/Bridge/GenresPageBridge.hpp"

#include <QObject>
#include <QQmlEngine>

namespace nadrel {

/// Makes the genres page's bridge a type the views can name.
struct GenresPageBridgeType {
    Q_GADGET
    QML_FOREIGN(nadrel::GenresPageBridge)
    QML_NAMED_ELEMENT(GenresPageBridge)
    QML_UNCREATABLE("The view model's bridge makes the genres page's bridge.")
};

/// Makes the favourites page's bridge a type the views can name.
struct FavoritesPageBridgeType {
    Q_GADGET
    QML_FOREIGN(nadrel::FavoritesPageBridge)
    QML_NAMED_ELEMENT(FavoritesPageBridge)
    QML_UNCREATABLE("The view model's bridge makes the favourites page's bridge.")
};

/// Makes a chosen part of the library's albums a type the views can name.
struct AlbumSubsetListModelType {
    Q_GADGET
    QML_FOREIGN(nadrel::AlbumSubsetListModel)
    QML_NAMED_ELEMENT(AlbumSubsetListModel)
    QML_UNCREATABLE("The page bridges make their album lists.")
};

}  // namespace nadrel
