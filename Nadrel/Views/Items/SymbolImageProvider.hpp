#pragma once

#include <QQuickImageProvider>

namespace nadrel {

/// Draws the bundled symbol icons for "image://symbol/<name>/<rrggbb>": the
/// icon of the symbol name (the fallback icon for an unknown name) in the
/// given colour, at the requested size. The icons are SVG files drawn in
/// "currentColor", which is replaced by the colour before the image plugin
/// renders them.
class SymbolImageProvider final : public QQuickImageProvider {
public:
    static constexpr const char* kProviderName = "symbol";

    SymbolImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace nadrel
