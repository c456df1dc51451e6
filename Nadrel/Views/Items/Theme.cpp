#include "Nadrel/Views/Items/Theme.hpp"

#include "Nadrel/Presenters/NadrelAppearance.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace nadrel {

Theme::Theme(QObject* parent) : QObject(parent) {
    reload();
    // Settings tell their observers on the writer's thread; the palette is
    // only ever changed on the main thread.
    QPointer<Theme> self(this);
    subscription_ = defaultSettings().observe(kAppearanceSettingKey, [self](const std::string&) {
        if (QCoreApplication::instance() == nullptr) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
                if (self) self->reload();
            },
            Qt::QueuedConnection);
    });
}

Theme::~Theme() = default;

QColor Theme::toQColor(const RgbaColor& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

QString Theme::appearance() const {
    return QString::fromStdString(defaultSettings().stringValue(kAppearanceSettingKey).value_or("dark"));
}

void Theme::setAppearance(const QString& raw) {
    defaultSettings().set(kAppearanceSettingKey, raw.toStdString());
    reload();
}

void Theme::reload() {
    palette_ = ShellPalette::forScheme(
        colorSchemeForAppearanceSetting(defaultSettings().stringValue(kAppearanceSettingKey)));
    // Also when the scheme stays: the raw text may have changed ("dark" → "Light").
    emit schemeChanged();
}

}  // namespace nadrel
