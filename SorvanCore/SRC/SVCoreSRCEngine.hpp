#pragma once

#include "SorvanCore/SRC/SVCoreSRCConfig.hpp"

#include <span>
#include <vector>

namespace sorvan {

/// A sample-rate converter over interleaved 32-bit float PCM. One thread at
/// a time. Callers construct the engine class they want; there is no
/// factory from a kind.
class SVCoreSRCEngine {
public:
    virtual ~SVCoreSRCEngine() = default;

    /// The configuration as passed in (defaults the engine applied are not
    /// written back).
    virtual const SVCoreSRCConfig& config() const noexcept = 0;
    /// The output that is ready so far; may be empty, and its length need not
    /// be proportional to the input.
    virtual std::vector<float> processFloat32(std::span<const float> interleaved) = 0;
    /// Discards the stream; the next block starts a new one from silence.
    virtual void reset() = 0;
    /// Ends the stream and gives out the rest, once; afterwards both calls
    /// return nothing until reset().
    virtual std::vector<float> finalizeFloat32() = 0;
};

}  // namespace sorvan
