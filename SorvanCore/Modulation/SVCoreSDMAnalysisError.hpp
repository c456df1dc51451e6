#pragma once

#include "Platform/Errors/Error.hpp"

#include <cstdint>
#include <string>

namespace sorvan {

/// A refused 1-bit stream analysis request.
class SVCoreSDMAnalysisError final : public nadrel::Error {
public:
    enum class Case { negativeStageCount };

    /// "Reconstruction stage count must not be negative: <count>"
    static SVCoreSDMAnalysisError negativeStageCount(std::int64_t stages) {
        return SVCoreSDMAnalysisError(Case::negativeStageCount,
                                      "Reconstruction stage count must not be negative: " + std::to_string(stages));
    }

    Case kind() const noexcept { return kind_; }

private:
    SVCoreSDMAnalysisError(Case kind, std::string text) : Error(std::move(text)), kind_(kind) {}

    Case kind_;
};

}  // namespace sorvan
