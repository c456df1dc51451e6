#pragma once

#include "Nadrel/Presenters/NadrelAppearance.hpp"

namespace nadrel {

/// A colour in sRGB, each component 0...1.
struct RgbaColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const RgbaColor&) const = default;
};

/// The application's one accent colour, shared by the window's tint, the
/// player bar, the now-playing view and the library components.
inline constexpr RgbaColor kAppAccentColor{0.769, 0.604, 0.227, 1.0};

/// The colours of one scheme that every view draws with. The views read
/// them through the Theme singleton; nothing else picks colours.
struct ShellPalette {
    ColorScheme scheme = ColorScheme::dark;
    RgbaColor backdrop;
    RgbaColor divider;
    RgbaColor primaryText;
    RgbaColor secondaryText;
    RgbaColor tertiaryText;
    RgbaColor surface;
    RgbaColor raisedSurface;
    RgbaColor accent = kAppAccentColor;

    static ShellPalette forScheme(ColorScheme scheme) noexcept;
    bool operator==(const ShellPalette&) const = default;
};

}  // namespace nadrel
