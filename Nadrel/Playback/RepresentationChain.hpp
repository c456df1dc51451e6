#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// A sample encoding: integer or floating point with a bit count.
struct PCMEncoding {
    enum class Kind { integer, floatingPoint };

    Kind kind = Kind::integer;
    int bits = 0;

    static PCMEncoding integer(int bits) { return {Kind::integer, bits}; }
    static PCMEncoding floating(int bits) { return {Kind::floatingPoint, bits}; }

    bool operator==(const PCMEncoding&) const = default;
    /// "int24", "float32".
    std::string text() const;
};

/// The encodings the samples pass through, source first, and whether the
/// passage can restore every source sample exactly.
struct RepresentationChain {
    std::vector<PCMEncoding> steps;
    bool isMathematicallyLossless = false;

    RepresentationChain() = default;
    /// Appends the processing encoding when it differs from the source, and
    /// the device encoding when it differs from the last step so far.
    ///
    /// A float source stays exact through float steps at least as wide; an
    /// integer source of b bits through integer steps at least as wide, or
    /// through float steps of at least 32 bits while b is at most 24 (a
    /// 24-bit mantissa holds every such sample).
    RepresentationChain(PCMEncoding source, std::optional<PCMEncoding> processing, std::optional<PCMEncoding> device);

    bool operator==(const RepresentationChain&) const = default;
};

}  // namespace nadrel
