#pragma once

#include <optional>
#include <string>

namespace nadrel {

/// Why the program cannot open a window on the X display named by
/// `display` (the DISPLAY variable), or none when the display answers: the
/// variable is absent or empty, it names no display, or nothing accepts a
/// connection there (a dead server). Only connects and closes; the window
/// library does the real handshake afterwards.
std::optional<std::string> displayProblem(const char* display);

}  // namespace nadrel
