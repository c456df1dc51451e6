#pragma once

// How far a piece of work raises the process's resident memory: the peak
// (VmHWM) is reset through /proc/self/clear_refs (Linux 4.0 and later), so
// the figure is this work's own even after bigger earlier work.

#include <cstdint>
#include <fstream>
#include <string>

namespace nadrel::testing {

class PeakMemory {
public:
    /// Resets the peak; `available()` is false when the kernel refused.
    PeakMemory() {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        available_ = static_cast<bool>(clear);
        before_ = kibibytes("VmRSS:");
    }

    bool available() const { return available_; }

    /// The peak since construction above the memory resident then, in bytes.
    std::int64_t growthBytes() const { return (kibibytes("VmHWM:") - before_) * 1024; }

private:
    static std::int64_t kibibytes(const std::string& field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
        return 0;
    }

    bool available_ = false;
    std::int64_t before_ = 0;
};

}  // namespace nadrel::testing
