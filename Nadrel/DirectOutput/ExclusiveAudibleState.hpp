#pragma once

#include "Nadrel/DirectOutput/ExclusiveRouteTruth.hpp"

namespace nadrel {

/// The target gain of the fade-in and the route it plays on.
struct ExclusiveAudibleState {
    float gain = 1.0f;
    ExclusiveRouteTruth route;
    bool operator==(const ExclusiveAudibleState&) const = default;
};

}  // namespace nadrel
