/*
 * Normalises a user's filter settings on construction and carries them to and from JSON. Both
 * directions spell out the same four keys and two window names, so they must change together.
 */
#include "SorvanCore/DSD/SVCoreDSDOfflineFilterProfile.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace sorvan {

namespace json = nadrel::json;

// Setting the lowest bit makes an even count odd: 160 gives 161, while 159 stays.
SVCoreDSDOfflineFilterProfile::SVCoreDSDOfflineFilterProfile(std::int64_t taps, double cutoff, Window shape,
                                                             double beta)
    : tapCount(taps | 1), cutoffFractionOfNyquist(std::clamp(cutoff, 0.05, 0.49)), window(shape),
      kaiserBeta(beta < 0 ? 0 : beta) {
    // Catches negative counts too: −5 | 1 is still −5, and becomes 3.
    if (tapCount < 4) tapCount = 3;
}

void to_json(json::Json& out, const SVCoreDSDOfflineFilterProfile& profile) {
    out = json::Json::object();
    json::put(out, "tapCount", profile.tapCount);
    json::put(out, "cutoffFractionOfNyquist", profile.cutoffFractionOfNyquist);
    json::put(out, "window",
              std::string(profile.window == SVCoreDSDOfflineFilterProfile::Window::blackman ? "blackman" : "kaiser"));
    json::put(out, "kaiserBeta", profile.kaiserBeta);
}

void from_json(const json::Json& in, SVCoreDSDOfflineFilterProfile& profile) {
    profile.tapCount = json::required<std::int64_t>(in, "tapCount");
    profile.cutoffFractionOfNyquist = json::required<double>(in, "cutoffFractionOfNyquist");
    const auto window = json::required<std::string>(in, "window");
    if (window == "blackman") {
        profile.window = SVCoreDSDOfflineFilterProfile::Window::blackman;
    } else if (window == "kaiser") {
        profile.window = SVCoreDSDOfflineFilterProfile::Window::kaiser;
    } else {
        // An unknown name is refused rather than given a default; the tap count and cutoff are
        // already written by then.
        throw json::DecodingError("window has no case \"" + window + "\"");
    }
    profile.kaiserBeta = json::required<double>(in, "kaiserBeta");
}

}  // namespace sorvan
