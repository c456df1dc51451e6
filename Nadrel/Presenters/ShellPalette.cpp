/*
 * Builds the whole colour set of one scheme from fixed values. The accent is not assigned here, so
 * both schemes keep the shared default.
 */
#include "Nadrel/Presenters/ShellPalette.hpp"

namespace nadrel {
namespace {

// Scales 0...255 channels to 0...1, so 20 becomes about 0.078; alpha is a fraction already and
// passes through unchanged.
constexpr RgbaColor rgb255(int red, int green, int blue, double alpha = 1.0) {
    return RgbaColor{red / 255.0, green / 255.0, blue / 255.0, alpha};
}

}  // namespace

ShellPalette ShellPalette::forScheme(ColorScheme scheme) noexcept {
    ShellPalette palette;
    palette.scheme = scheme;
    if (scheme == ColorScheme::light) {
        palette.backdrop = rgb255(255, 255, 255);
        // Already fractions: rgb255 would divide them a second time.
        palette.divider = RgbaColor{0.863, 0.886, 0.914, 1.0};
        palette.primaryText = rgb255(20, 20, 22);
        // The primary colour again, with only the alpha lowered.
        palette.secondaryText = rgb255(20, 20, 22, 0.62);
        palette.tertiaryText = rgb255(20, 20, 22, 0.40);
        palette.surface = rgb255(244, 245, 247);
        palette.raisedSurface = rgb255(255, 255, 255);
    } else {
        palette.backdrop = rgb255(16, 16, 16);
        palette.divider = RgbaColor{0.161, 0.161, 0.176, 1.0};
        palette.primaryText = rgb255(245, 245, 247);
        palette.secondaryText = rgb255(245, 245, 247, 0.62);
        palette.tertiaryText = rgb255(245, 245, 247, 0.40);
        palette.surface = rgb255(28, 28, 30);
        palette.raisedSurface = rgb255(38, 38, 41);
    }
    return palette;
}

}  // namespace nadrel
