#pragma once

#include "Nadrel/Presenters/VisibilityState.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <vector>

namespace nadrel {

/// Measures which share of its parent item lies inside the enclosing
/// scroller (the nearest Flickable ancestor, else the window) and reports
/// visibility against `threshold` when it flips:
///     VisibilityTracker { threshold: 0.05; onReported: (shown) => ... }
/// Placed as a child of the item it watches; it draws nothing. Leaving the
/// scene reports invisible. Main thread only.
class VisibilityTracker : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(qreal fraction READ fraction NOTIFY fractionChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY reported)

public:
    explicit VisibilityTracker(QQuickItem* parent = nullptr);
    ~VisibilityTracker() override;

    qreal threshold() const { return state_.threshold(); }
    void setThreshold(qreal threshold);
    qreal fraction() const { return fraction_; }
    bool shown() const { return state_.lastReported().value_or(false); }

public slots:
    /// Measures now; the tracker also measures on every move of the scroller
    /// or the watched item.
    void measure();

signals:
    void thresholdChanged();
    void fractionChanged();
    void reported(bool shown);

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void attach();
    void detach();
    void disappear();

    VisibilityState state_;
    qreal fraction_ = 0;
    QPointer<QQuickItem> watched_;
    QPointer<QQuickItem> scroller_;
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace nadrel
