/*
 * Turns an image id into a drawn icon: the id is split into name and colour, the catalog's SVG
 * file is read from the Qt resources, the colour is written into its text, and the svg plugin
 * renders the result. An icon that cannot be read or rendered becomes a transparent image of the
 * target size, so the caller does not get a null image.
 */
#include "Nadrel/Views/Items/SymbolImageProvider.hpp"

#include "Nadrel/Presenters/SymbolIconCatalog.hpp"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace nadrel {

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const auto slash = id.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? id : id.left(slash);
    QString colour = slash < 0 ? QStringLiteral("ffffff") : id.mid(slash + 1);
    // Only the length is checked; a three-digit colour such as "f00" turns white.
    if (colour.size() != 6 && colour.size() != 8) colour = QStringLiteral("ffffff");

    QFile file(QStringLiteral(":/Nadrel/Views/Symbols/") +
               QString::fromStdString(SymbolIconCatalog::iconFile(name.toStdString())));
    QByteArray svg;
    if (file.open(QIODevice::ReadOnly)) svg = file.readAll();
    // Qt writes an alpha as "#aarrggbb"; SVG wants "#rrggbb" and an opacity.
    QByteArray fill = "#" + colour.right(6).toLatin1();
    QByteArray opacity = "1";
    // "80ff0000" gives the fill "#ff0000" and the opacity 128 / 255 = "0.502".
    if (colour.size() == 8) opacity = QByteArray::number(colour.left(2).toInt(nullptr, 16) / 255.0, 'f', 3);
    svg.replace("currentColor", fill);
    svg.replace("<svg ", "<svg opacity=\"" + opacity + "\" ");

    const QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(24, 24);
    QBuffer buffer(&svg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) {
        image = QImage(target, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    }
    if (size != nullptr) *size = image.size();
    return image;
}

}  // namespace nadrel
