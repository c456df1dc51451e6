/*
 * Binds an item to a slot of the artwork store and paints the slot's picture. A change to the
 * store, kind, ids, pixel size or surface leads to rebind, which releases the old slot, then
 * fetches and observes a new one and creates its presenter. readSlot copies the picture and colour
 * into the item, and paint works from those copies alone. updateOnScreen tells the presenter when
 * the item comes on or goes off screen, with owning_ holding what was last reported so that the
 * two calls stay paired.
 */
#include "Nadrel/Views/Items/ArtworkImage.hpp"

#include "Nadrel/Artwork/ArtworkPresentationStore.hpp"
#include "Nadrel/Views/Items/ArtworkStoreHandle.hpp"
#include "Platform/Image/Image.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace nadrel {

ArtworkImage::ArtworkImage(QQuickItem* parent) : QQuickPaintedItem(parent) {}

ArtworkImage::~ArtworkImage() { release(); }

void ArtworkImage::setStore(ArtworkStoreHandle* store) {
    if (store == store_) return;
    store_ = store;
    emit slotChanged();
    rebind();
}

void ArtworkImage::setKind(const QString& kind) {
    if (kind == kind_) return;
    kind_ = kind;
    emit slotChanged();
    rebind();
}

void ArtworkImage::setServerId(const QString& serverId) {
    if (serverId == serverId_) return;
    serverId_ = serverId;
    emit slotChanged();
    rebind();
}

void ArtworkImage::setImageId(const QString& imageId) {
    if (imageId == imageId_) return;
    imageId_ = imageId;
    emit slotChanged();
    rebind();
}

void ArtworkImage::setPixelSize(int pixelSize) {
    if (pixelSize == pixelSize_) return;
    pixelSize_ = pixelSize;
    emit slotChanged();
    rebind();
}

void ArtworkImage::setDiagnosticSurface(const QString& surface) {
    if (surface == diagnosticSurface_) return;
    diagnosticSurface_ = surface;
    emit slotChanged();
    rebind();
}

void ArtworkImage::setRadius(qreal radius) {
    if (radius == radius_) return;
    radius_ = radius;
    emit radiusChanged();
    // The radius affects only the drawing, so a repaint is enough and the slot stays bound.
    update();
}

QRectF ArtworkImage::fillSourceRect(QSizeF pictureSize, QSizeF frameSize) {
    if (pictureSize.isEmpty() || frameSize.isEmpty()) return {};
    // The scale at which the picture covers the frame; the frame seen at
    // that scale is the part of the picture that shows.
    const qreal scale = std::max(frameSize.width() / pictureSize.width(), frameSize.height() / pictureSize.height());
    // A 600x400 picture in a 200x200 frame has scale max(0.33, 0.5) = 0.5, so 400x400 of it shows,
    // starting at x = (600 - 400) / 2 = 100 and y = 0. The min calls keep rounding from reaching
    // past the picture's edge.
    const QSizeF shown(std::min(pictureSize.width(), frameSize.width() / scale),
                       std::min(pictureSize.height(), frameSize.height() / scale));
    return {QPointF((pictureSize.width() - shown.width()) / 2, (pictureSize.height() - shown.height()) / 2), shown};
}

void ArtworkImage::componentComplete() {
    QQuickPaintedItem::componentComplete();
    // QML sets the initial properties one by one, and rebind ignores them until now, so the item
    // binds once with the full set.
    rebind();
}

void ArtworkImage::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemVisibleHasChanged) updateOnScreen();
}

void ArtworkImage::release() {
    if (presenter_) {
        // The presenter hears of the disappearance while it still exists, and only if an
        // appearance was reported before.
        if (owning_) presenter_->slotDisappeared();
    }
    // The observer captures this and the store may keep the slot, so it is removed before the slot
    // reference is dropped.
    if (slot_ && observer_) slot_->removeObserver(*observer_);
    slot_.reset();
    owning_ = false;
    observer_.reset();
    presenter_.reset();
}

void ArtworkImage::rebind() {
    if (!isComponentComplete()) return;
    release();
    // Without a store, an image id or a positive size nothing is bound, and the readSlot call
    // below clears the old picture and colour.
    if (store_ && !imageId_.isEmpty() && pixelSize_ > 0) {
        auto& store = store_->store();
        std::optional<std::string> server;
        // An empty serverId is passed on as no server rather than as an empty name.
        if (!serverId_.isEmpty()) server = serverId_.toStdString();
        // A kind other than "artist" is treated as an album.
        auto slot = kind_ == QLatin1String("artist") ? store.artistSlot(server, imageId_.toStdString(), pixelSize_)
                                                     : store.albumSlot(server, imageId_.toStdString(), pixelSize_);
        slot_ = slot;
        observer_ = slot->addObserver([this] {
            // The picture is read first, so hasImage is already current when the presenter is
            // told.
            readSlot();
            if (presenter_) presenter_->imagePresenceChanged();
        });
        presenter_ = std::make_unique<ArtworkImagePresenter>(std::move(slot), diagnosticSurface_.toStdString(),
                                                             store_->diagnostics());
    }
    // The observer covers later changes only; what the slot already holds has to be fetched here.
    readSlot();
    updateOnScreen();
}

void ArtworkImage::updateOnScreen() {
    const bool onScreen = presenter_ && window() != nullptr && isVisible();
    // Also protects the calls below from a null presenter: without one onScreen is false, and
    // release has already set owning_ to false.
    if (onScreen == owning_) return;
    owning_ = onScreen;
    if (onScreen) presenter_->slotAppeared();
    else presenter_->slotDisappeared();
}

void ArtworkImage::readSlot() {
    const auto* slot = presenter_ ? &presenter_->slot() : nullptr;
    const auto& image = slot ? slot->image() : ArtworkImageRef{};
    QColor colour = Qt::transparent;
    if (slot && slot->placeholderColor()) {
        const auto& c = *slot->placeholderColor();
        colour = QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue));
    }
    const bool pictureChangedNow = image.get() != shownImage_;
    if (pictureChangedNow) {
        shownImage_ = image.get();
        // This QImage constructor only wraps the given pixels, four bytes each with no row
        // padding; copy() gives the item its own, so painting does not depend on the slot's image
        // staying alive.
        picture_ = image ? QImage(image->rgba().data(), image->width(), image->height(), image->width() * 4,
                                  QImage::Format_RGBA8888)
                               .copy()
                         : QImage();
    }
    // A notification that changes neither picture nor colour causes no signal and no repaint.
    if (pictureChangedNow || colour != placeholderColor_) {
        placeholderColor_ = colour;
        emit pictureChanged();
        update();
    }
}

void ArtworkImage::paint(QPainter* painter) {
    const QRectF bounds(0, 0, width(), height());
    if (bounds.isEmpty()) return;
    if (radius_ > 0) {
        QPainterPath corners;
        corners.addRoundedRect(bounds, radius_, radius_);
        painter->setRenderHint(QPainter::Antialiasing);
        // Set before either branch below draws, so picture and placeholder get the same corners.
        painter->setClipPath(corners);
    }
    if (!picture_.isNull()) {
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(bounds, picture_, fillSourceRect(QSizeF(picture_.size()), bounds.size()));
    } else if (placeholderColor_.alpha() > 0) {
        painter->fillRect(bounds, placeholderColor_);
    }
}

}  // namespace nadrel
