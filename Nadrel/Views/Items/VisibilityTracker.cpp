/*
 * Measures how much of the parent item shows inside the nearest enclosing Flickable, or inside the
 * window when there is none. attach connects the geometry and scroll signals to measure, which
 * works out the fraction and passes it to state_; reported goes out only when state_ answers with
 * a flip. A change of parent or scene rebuilds the connections.
 */
#include "Nadrel/Views/Items/VisibilityTracker.hpp"

#include <QQuickWindow>

namespace nadrel {

VisibilityTracker::VisibilityTracker(QQuickItem* parent) : QQuickItem(parent) {}

VisibilityTracker::~VisibilityTracker() { detach(); }

void VisibilityTracker::setThreshold(qreal threshold) {
    if (threshold == state_.threshold()) return;
    state_.setThreshold(threshold);
    emit thresholdChanged();
    measure();
}

void VisibilityTracker::componentComplete() {
    QQuickItem::componentComplete();
    attach();
    measure();
}

void VisibilityTracker::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (!isComponentComplete()) return;
    if (change == ItemParentHasChanged || change == ItemSceneChange) {
        attach();
        // measure returns early without a window, so leaving the scene has to be reported through
        // disappear.
        if (window() == nullptr) disappear();
        else measure();
    }
}

void VisibilityTracker::attach() {
    // attach runs again on each move, and without this the old connections would stay and measure
    // twice.
    detach();
    watched_ = parentItem();
    if (!watched_) return;
    // Flickable is private API; its class name and signals are stable.
    for (auto* item = watched_->parentItem(); item != nullptr; item = item->parentItem()) {
        if (item->inherits("QQuickFlickable")) {
            scroller_ = item;
            break;
        }
    }
    // The leading "2" is what the SIGNAL macro adds: "xChanged" becomes "2xChanged()".
    for (const char* signal : {"xChanged", "yChanged", "widthChanged", "heightChanged", "visibleChanged"})
        connections_.push_back(connect(watched_, QByteArray(signal).prepend("2").append("()").constData(), this,
                                       SLOT(measure())));
    if (scroller_) {
        for (const char* signal : {"contentXChanged", "contentYChanged", "widthChanged", "heightChanged"})
            connections_.push_back(connect(scroller_, QByteArray(signal).prepend("2").append("()").constData(), this,
                                           SLOT(measure())));
    }
}

void VisibilityTracker::detach() {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    scroller_.clear();
}

void VisibilityTracker::measure() {
    if (!watched_ || window() == nullptr) return;
    double fraction = 0;
    if (watched_->isVisible()) {
        // Both rectangles are in scene coordinates, so they can be compared at any nesting depth.
        const QRectF own = watched_->mapRectToScene(QRectF(0, 0, watched_->width(), watched_->height()));
        QRectF viewport(0, 0, window()->width(), window()->height());
        if (scroller_) viewport = scroller_->mapRectToScene(QRectF(0, 0, scroller_->width(), scroller_->height()));
        fraction = visibleFraction(ViewRect{own.x(), own.y(), own.width(), own.height()},
                                   ViewRect{viewport.x(), viewport.y(), viewport.width(), viewport.height()});
    }
    if (fraction != fraction_) {
        fraction_ = fraction;
        emit fractionChanged();
    }
    // Runs even for an unchanged fraction, because setThreshold may have moved the limit past it.
    if (const auto flipped = state_.measure(fraction)) emit reported(*flipped);
}

void VisibilityTracker::disappear() {
    if (const auto flipped = state_.disappear()) emit reported(*flipped);
}

}  // namespace nadrel
