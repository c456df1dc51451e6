#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Errors/NadrelUserFacingError.hpp"
#include "Nadrel/Server/NavidromeClient.hpp"
#include "Platform/Errors/Error.hpp"

namespace nadrel {

namespace {

LibraryScanFacts scanFactsFrom(const ScanStatusResponse::ScanStatusDTO& dto) {
    LibraryScanFacts facts;
    facts.isScanning = dto.scanning.value_or(false);
    facts.songCount = dto.count;
    if (dto.lastScan) facts.lastScan = dto.lastScan->date;
    return facts;
}

enum class AttemptOutcome { unreachable, slow, answeredWithoutFacts };

AttemptOutcome outcomeOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const NavidromeError& navidrome) {
        switch (navidrome.errorCase()) {
            case NavidromeError::Case::network:
            case NavidromeError::Case::invalidServerURL:
            case NavidromeError::Case::insecureServerURL:
            case NavidromeError::Case::invalidCredentials:
            case NavidromeError::Case::malformedResponse:
                return AttemptOutcome::unreachable;
            case NavidromeError::Case::serverTimedOut: return AttemptOutcome::slow;
            default: return AttemptOutcome::answeredWithoutFacts;
        }
    } catch (...) {
        return AttemptOutcome::answeredWithoutFacts;
    }
}

}  // namespace

ScanStatusResult NavidromeClient::scanStatus(std::stop_token stop) const {
    ScanStatusResult result;
    for (const char* endpoint : {"getScanStatus.view", "getScanStatus"}) {
        try {
            const auto reply =
                request<ScanStatusResponse>(endpoint, {}, NavidromeRequestClass::capabilityProbe, stop);
            if (reply.scanStatus) return {scanFactsFrom(*reply.scanStatus), true};
            continue;
        } catch (const CancellationError&) {
            // A cancelled probe learned nothing about the route; counting it
            // as an answer would let a dead route look alive.
            throw;
        } catch (...) {
            const auto error = std::current_exception();
            runtimeLog("navidrome", std::string("endpoint=") + endpoint + " scanStatus=unavailable kind=" +
                                        std::string(diagnosticCode(NadrelUserFacingError::classify(error))));
            switch (outcomeOf(error)) {
                case AttemptOutcome::unreachable: return {std::nullopt, false};
                case AttemptOutcome::slow: return {std::nullopt, true};
                case AttemptOutcome::answeredWithoutFacts: result.answered = true; break;
            }
        }
    }
    return {std::nullopt, result.answered};
}

}  // namespace nadrel
