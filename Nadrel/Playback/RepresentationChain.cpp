#include "Nadrel/Playback/RepresentationChain.hpp"

namespace nadrel {

std::string PCMEncoding::text() const {
    return (kind == Kind::integer ? "int" : "float") + std::to_string(bits);
}

RepresentationChain::RepresentationChain(PCMEncoding source, std::optional<PCMEncoding> processing,
                                         std::optional<PCMEncoding> device) {
    steps.push_back(source);
    if (processing && *processing != source) steps.push_back(*processing);
    if (device && *device != steps.back()) steps.push_back(*device);

    const int b = source.bits;
    isMathematicallyLossless = true;
    for (const auto& step : steps) {
        bool exact = false;
        if (source.kind == PCMEncoding::Kind::floatingPoint) {
            exact = step.kind == PCMEncoding::Kind::floatingPoint && step.bits >= b;
        } else {
            exact = (step.kind == PCMEncoding::Kind::integer && step.bits >= b) ||
                    (step.kind == PCMEncoding::Kind::floatingPoint && step.bits >= 32 && b <= 24);
        }
        if (!exact) {
            isMathematicallyLossless = false;
            break;
        }
    }
}

}  // namespace nadrel
