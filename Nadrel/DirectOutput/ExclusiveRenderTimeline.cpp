#include "Nadrel/DirectOutput/ExclusiveRenderTimeline.hpp"

#include <algorithm>
#include <cmath>

namespace nadrel {

ExclusiveRenderTimeline::ExclusiveRenderTimeline(double rate, double renderAheadSeconds)
    : sampleRate(std::isnan(rate) ? 1.0 : std::max(rate, 1.0)),
      maxRenderAheadSeconds(std::isnan(renderAheadSeconds) ? 0.25 : std::max(renderAheadSeconds, 0.25)) {}

}  // namespace nadrel
