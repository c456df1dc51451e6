#pragma once

#include <optional>
#include <string>

namespace nadrel {

/// The "m:ss" texts of the player views. Minutes have no upper field, so an
/// hour reads "60:00". Pure functions; any thread.
struct PlaybackTimeText {
    /// Elapsed or total time of the bars' scrubbers: "0:00" for a value that
    /// is not a positive finite number (or too large to count in seconds),
    /// otherwise the whole seconds not above it ("62:05" for 3725.4).
    static std::string elapsed(double seconds);

    /// A track row's duration: whole seconds cut toward zero ("3:07" for
    /// 187.9). None for a missing, negative or non-finite duration, so a row
    /// never converts such a value to an integer.
    static std::optional<std::string> duration(std::optional<double> seconds);
};

}  // namespace nadrel
