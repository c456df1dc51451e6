/*
 * Binds one stored text to QML without caching it: value reads the settings on every call. Setting
 * a key replaces the observer, whose notices are queued to the application object's thread before
 * valueChanged goes out.
 */
#include "Nadrel/Views/Items/UserSetting.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace nadrel {

UserSetting::UserSetting(QObject* parent) : QObject(parent) {}

void UserSetting::setKey(const QString& key) {
    if (key == key_) return;
    key_ = key;
    subscription_.reset();
    if (!key_.isEmpty()) {
        QPointer<UserSetting> self(this);
        subscription_ = defaultSettings().observe(key_.toStdString(), [self](const std::string&) {
            if (QCoreApplication::instance() == nullptr) return;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self] {
                    // The object may be gone by the time the queued call runs; the QPointer is
                    // then null.
                    if (self) emit self->valueChanged();
                },
                Qt::QueuedConnection);
        });
    }
    emit keyChanged();
    emit valueChanged();
}

void UserSetting::setDefaultValue(const QString& value) {
    if (value == defaultValue_) return;
    defaultValue_ = value;
    emit valueChanged();
}

QString UserSetting::value() const {
    if (key_.isEmpty()) return defaultValue_;
    const auto stored = defaultSettings().stringValue(key_.toStdString());
    return stored ? QString::fromStdString(*stored) : defaultValue_;
}

void UserSetting::setValue(const QString& value) {
    // The comparison is with the effective value, so writing the default text while nothing is
    // stored leaves the setting absent.
    if (key_.isEmpty() || value == this->value()) return;
    defaultSettings().set(key_.toStdString(), value.toStdString());
    emit valueChanged();
}

}  // namespace nadrel
