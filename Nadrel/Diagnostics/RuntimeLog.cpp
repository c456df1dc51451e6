#include "Nadrel/Diagnostics/RuntimeLog.hpp"

#include "Nadrel/Diagnostics/Redaction.hpp"
#include "Platform/Log/LogSink.hpp"
#include "Platform/Settings/Settings.hpp"

#include <string>

namespace nadrel {

void categoryLog(std::string_view category, std::string_view area, std::string_view message) noexcept {
    try {
        std::string line;
        line.reserve(area.size() + message.size() + 3);
        line += '[';
        line += area;
        line += "] ";
        line += redactSecrets(message);
        // The area word is the caller's own; only the message is outside text.
        log::write(kLogSubsystem, category, line, log::LogLevel::standard, log::Redaction::doneByWriter);
    } catch (...) {
        // A diagnostic line is never worth failing the caller.
    }
}

void runtimeLog(std::string_view area, std::string_view message) noexcept {
    categoryLog("runtime", area, message);
}

bool isVerboseDiagnosticsEnabled() {
    try {
        return defaultSettings().boolValue("nadrel.diagnostics.verbose").value_or(false);
    } catch (...) {
        return false;
    }
}

}  // namespace nadrel
