#pragma once

#include "Nadrel/Presenters/ShellPalette.hpp"
#include "Platform/Settings/Settings.hpp"

#include <QColor>
#include <QObject>
#include <QQmlEngine>

namespace nadrel {

/// The appearance every view draws with: the colour scheme chosen by
/// "nadrel.appearance.v1" (only the exact text "light" gives light), the
/// accent colour, the scheme's colours and the text styles. A change of the
/// setting recolours the open window at once. Main thread only.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY schemeChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY schemeChanged)
    Q_PROPERTY(QColor accent READ accent CONSTANT)
    Q_PROPERTY(QColor backdrop READ backdrop NOTIFY schemeChanged)
    Q_PROPERTY(QColor divider READ divider NOTIFY schemeChanged)
    Q_PROPERTY(QColor primaryText READ primaryText NOTIFY schemeChanged)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY schemeChanged)
    Q_PROPERTY(QColor tertiaryText READ tertiaryText NOTIFY schemeChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY schemeChanged)
    Q_PROPERTY(QColor raisedSurface READ raisedSurface NOTIFY schemeChanged)
    // Text styles, in pixels: the families come from fontconfig, which falls
    // back to a CJK face for Chinese and Japanese text.
    Q_PROPERTY(int largeTitleSize READ largeTitleSize CONSTANT)
    Q_PROPERTY(int titleSize READ titleSize CONSTANT)
    Q_PROPERTY(int headlineSize READ headlineSize CONSTANT)
    Q_PROPERTY(int bodySize READ bodySize CONSTANT)
    Q_PROPERTY(int captionSize READ captionSize CONSTANT)
    // Motion: the side panel and the now-playing view, and the tab underline.
    Q_PROPERTY(int panelAnimationMs READ panelAnimationMs CONSTANT)
    Q_PROPERTY(int underlineAnimationMs READ underlineAnimationMs CONSTANT)

public:
    explicit Theme(QObject* parent = nullptr);
    ~Theme() override;

    static QColor toQColor(const RgbaColor& color);

    QString appearance() const;
    /// Writes the setting, as the settings sheet's picker does.
    void setAppearance(const QString& raw);
    bool dark() const { return palette_.scheme == ColorScheme::dark; }
    QColor accent() const { return toQColor(palette_.accent); }
    QColor backdrop() const { return toQColor(palette_.backdrop); }
    QColor divider() const { return toQColor(palette_.divider); }
    QColor primaryText() const { return toQColor(palette_.primaryText); }
    QColor secondaryText() const { return toQColor(palette_.secondaryText); }
    QColor tertiaryText() const { return toQColor(palette_.tertiaryText); }
    QColor surface() const { return toQColor(palette_.surface); }
    QColor raisedSurface() const { return toQColor(palette_.raisedSurface); }
    static int largeTitleSize() { return 26; }
    static int titleSize() { return 20; }
    static int headlineSize() { return 15; }
    static int bodySize() { return 13; }
    static int captionSize() { return 11; }
    static int panelAnimationMs() { return 180; }
    static int underlineAnimationMs() { return 160; }

signals:
    void schemeChanged();

private:
    void reload();

    ShellPalette palette_;
    Settings::Subscription subscription_;
};

}  // namespace nadrel
