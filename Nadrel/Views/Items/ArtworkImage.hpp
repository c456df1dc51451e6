#pragma once

#include "Nadrel/Artwork/ArtworkImagePresenter.hpp"
#include "Nadrel/Views/Items/ArtworkStoreHandle.hpp"

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QQuickPaintedItem>

#include <memory>
#include <optional>

namespace nadrel {

/// One cover or artist picture from the window's artwork store:
///     ArtworkImage { store: artworkStore; kind: "album"; serverId: album.serverID
///                    imageId: album.coverArtID; pixelSize: 320; diagnosticSurface: "albums.grid"
///                    SymbolIcon { anchors.centerIn: parent; visible: !parent.hasImage; symbol: "music.note" } }
/// With a picture it fills its size keeping the picture's proportions: the
/// picture is scaled until it covers the item and the overflow of the
/// longer side is cut off equally on both ends, so the centre stays.
/// Without one it fills with the slot's placeholder colour (nothing when
/// there is none) and its children show the placeholder. `radius` rounds
/// the corners of what it draws (half the side gives a circle). While on
/// screen it owns its slot, so the store keeps the picture, and it reports
/// its first picture once. Main thread only.
class ArtworkImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(nadrel::ArtworkStoreHandle* store READ store WRITE setStore NOTIFY slotChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY slotChanged)
    Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY slotChanged)
    Q_PROPERTY(QString imageId READ imageId WRITE setImageId NOTIFY slotChanged)
    Q_PROPERTY(int pixelSize READ pixelSize WRITE setPixelSize NOTIFY slotChanged)
    Q_PROPERTY(QString diagnosticSurface READ diagnosticSurface WRITE setDiagnosticSurface NOTIFY slotChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY pictureChanged)
    Q_PROPERTY(QColor placeholderColor READ placeholderColor NOTIFY pictureChanged)

public:
    explicit ArtworkImage(QQuickItem* parent = nullptr);
    ~ArtworkImage() override;

    ArtworkStoreHandle* store() const { return store_; }
    void setStore(ArtworkStoreHandle* store);
    QString kind() const { return kind_; }
    void setKind(const QString& kind);
    QString serverId() const { return serverId_; }
    void setServerId(const QString& serverId);
    QString imageId() const { return imageId_; }
    void setImageId(const QString& imageId);
    int pixelSize() const { return pixelSize_; }
    void setPixelSize(int pixelSize);
    QString diagnosticSurface() const { return diagnosticSurface_; }
    void setDiagnosticSurface(const QString& surface);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);

    /// The part of a picture of `pictureSize` that fills `frameSize` at the
    /// picture's own proportions: the whole of its shorter side, centred on
    /// the longer one. Empty when either size is empty.
    static QRectF fillSourceRect(QSizeF pictureSize, QSizeF frameSize);

    bool hasImage() const { return !picture_.isNull(); }
    QColor placeholderColor() const { return placeholderColor_; }

    void paint(QPainter* painter) override;

signals:
    void slotChanged();
    void pictureChanged();
    void radiusChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void rebind();
    void release();
    void updateOnScreen();
    void readSlot();

    QPointer<ArtworkStoreHandle> store_;
    QString kind_ = QStringLiteral("album");
    QString serverId_;
    QString imageId_;
    int pixelSize_ = 320;
    QString diagnosticSurface_;
    qreal radius_ = 0;

    std::shared_ptr<ArtworkPresentationSlot> slot_;
    std::unique_ptr<ArtworkImagePresenter> presenter_;
    std::optional<std::uint64_t> observer_;
    bool owning_ = false;
    const void* shownImage_ = nullptr;
    QImage picture_;
    QColor placeholderColor_ = Qt::transparent;
};

}  // namespace nadrel
