#pragma once

#include "Platform/Errors/Error.hpp"

namespace nadrel {

/// Why no delivery could be resolved for a track.
class DeliveryResolutionError final : public Error {
public:
    enum class Case { noCommittedOfflineFile, unsupportedTranscodeSeek, noSupportedDelivery };

    explicit DeliveryResolutionError(Case value) : Error(describe(value)), case_(value) {}

    Case value() const noexcept { return case_; }
    bool operator==(const DeliveryResolutionError& other) const noexcept { return case_ == other.case_; }

    static const char* describe(Case value) noexcept {
        switch (value) {
            case Case::noCommittedOfflineFile: return "The offline album has not been committed yet.";
            case Case::unsupportedTranscodeSeek: return "This server cannot seek its transcoded stream.";
            case Case::noSupportedDelivery: return "Navidrome could not provide a supported delivery.";
        }
        return "";
    }

private:
    Case case_;
};

}  // namespace nadrel
