#pragma once

#include "Platform/Settings/Settings.hpp"

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace nadrel {

/// One text setting of the user defaults, bound in QML:
///     UserSetting { id: thumbnails; key: "nadrel.album-thumbnail-size.v1"; defaultValue: "large" }
/// `value` reads the stored text (the default when absent or not a text)
/// and follows every change of the key; writing it stores the text.
/// Main thread only.
class UserSetting : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(QString defaultValue READ defaultValue WRITE setDefaultValue NOTIFY valueChanged)
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)

public:
    explicit UserSetting(QObject* parent = nullptr);

    QString key() const { return key_; }
    void setKey(const QString& key);
    QString defaultValue() const { return defaultValue_; }
    void setDefaultValue(const QString& value);
    QString value() const;
    void setValue(const QString& value);

signals:
    void keyChanged();
    void valueChanged();

private:
    QString key_;
    QString defaultValue_;
    Settings::Subscription subscription_;
};

}  // namespace nadrel
