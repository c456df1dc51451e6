#pragma once

#include <string_view>

namespace nadrel {

inline constexpr std::string_view kLogSubsystem = "com.tarv.nadrel";

/// Writes "[area] message" under the subsystem "com.tarv.nadrel" and the
/// category "runtime", after redacting the message. Never fails; callable
/// from any thread. Callers decide whether a routine line is wanted
/// (isVerboseDiagnosticsEnabled); this helper does not check.
void runtimeLog(std::string_view area, std::string_view message) noexcept;

/// The same line format under another category ("artwork", "ui").
void categoryLog(std::string_view category, std::string_view area, std::string_view message) noexcept;

/// True only when the setting "nadrel.diagnostics.verbose" holds a boolean
/// true. Read on every call, so a change applies at the next line.
bool isVerboseDiagnosticsEnabled();

}  // namespace nadrel
