#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace nadrel {

/// The thumbnail toggle's decisions over the stored selection: its symbol,
/// the key of its help text (the views translate it), and the value a
/// press stores. Main thread only.
class AlbumThumbnailChoice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY selectionChanged)
    Q_PROPERTY(QString helpKey READ helpKey NOTIFY selectionChanged)
    Q_PROPERTY(QString toggled READ toggled NOTIFY selectionChanged)

public:
    explicit AlbumThumbnailChoice(QObject* parent = nullptr);
    ~AlbumThumbnailChoice() override;

    QString selection() const { return selection_; }
    void setSelection(const QString& selection);
    QString symbol() const;
    QString helpKey() const;
    QString toggled() const;

signals:
    void selectionChanged();

private:
    QString selection_;
};

}  // namespace nadrel
