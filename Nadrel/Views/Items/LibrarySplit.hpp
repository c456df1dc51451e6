#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>

namespace nadrel {

/// The split view of the artists and genres pages, for QML: the index
/// column's width, the view's height in its container, the insets and the
/// two colours (LibrarySplitLayout). Main thread only.
class LibrarySplit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal indexRowSpacing READ indexRowSpacing CONSTANT)
    Q_PROPERTY(qreal indexVerticalInset READ indexVerticalInset CONSTANT)
    Q_PROPERTY(qreal indexHorizontalInset READ indexHorizontalInset CONSTANT)
    Q_PROPERTY(qreal artistDetailLeadingInset READ artistDetailLeadingInset CONSTANT)
    Q_PROPERTY(qreal artistDetailTrailingInset READ artistDetailTrailingInset CONSTANT)

public:
    explicit LibrarySplit(QObject* parent = nullptr);

    static qreal indexRowSpacing();
    static qreal indexVerticalInset();
    static qreal indexHorizontalInset();
    static qreal artistDetailLeadingInset();
    static qreal artistDetailTrailingInset();

    Q_INVOKABLE qreal indexWidth(qreal availableWidth) const;
    Q_INVOKABLE qreal detailHeight(qreal containerHeight) const;
    Q_INVOKABLE QColor indexBackground(bool dark) const;
    Q_INVOKABLE QColor divider(bool dark) const;
};

}  // namespace nadrel
