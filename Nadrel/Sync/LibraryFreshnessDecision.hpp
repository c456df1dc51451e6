/*
 * Describes the outcome of a freshness check as one value: the type of the stored reason says what
 * to do, and its value says why. Callers build decisions with probe(), refresh() and idle() or get
 * the first one from initial(), then ask isProbe(), isRefresh() or isIdle() before reading the
 * reason. The tables at the end give each enumerator the text used for it in logs.
 */
#pragma once

#include "Nadrel/Sync/LibraryFreshnessPolicy.hpp"
#include "Nadrel/Sync/LibraryFreshnessWatermark.hpp"
#include "Platform/Json/EnumText.hpp"

#include <string>
#include <variant>

namespace nadrel {

/// Why a freshness check runs.
enum class LibraryRefreshTrigger { launch, homeAppear, activation, manual, deferred };

/// The decision of a freshness check: probe the server first, run a full
/// catalogue sync, or stay idle, each with its reason.
class LibraryFreshnessDecision {
public:
    // Coarser than the trigger: initial() reports homeAppear and activation both as foreground.
    enum class ProbeReason { launch, foreground, deferred, manual };
    // Of these, initial() returns only neverEstablished.
    enum class RefreshReason { neverEstablished, serverChanged, probeUnavailable };
    // From initial() come inFlight, backingOff, checkedRecently and deferredLimitReached. The name
    // probeUnavailable also exists among the refresh reasons, so a reason's text alone does not
    // identify the decision.
    enum class IdleReason {
        inFlight,
        backingOff,
        checkedRecently,
        serverUnchanged,
        serverScanning,
        probeUnavailable,
        deferredLimitReached,
        noSavedServer
    };

    static LibraryFreshnessDecision probe(ProbeReason reason) { return LibraryFreshnessDecision(reason); }
    static LibraryFreshnessDecision refresh(RefreshReason reason) { return LibraryFreshnessDecision(reason); }
    static LibraryFreshnessDecision idle(IdleReason reason) { return LibraryFreshnessDecision(reason); }

    /// The first decision of a check, taken before the server is asked
    /// anything. Pure.
    static LibraryFreshnessDecision initial(LibraryRefreshTrigger trigger,
                                            const LibraryFreshnessWatermark& watermark, bool inFlight,
                                            std::int64_t deferredRecheckCount, Date now,
                                            const LibraryFreshnessPolicy& policy = {});

    bool isProbe() const { return std::holds_alternative<ProbeReason>(reason_); }
    bool isRefresh() const { return std::holds_alternative<RefreshReason>(reason_); }
    bool isIdle() const { return std::holds_alternative<IdleReason>(reason_); }
    // Reading an alternative that is not held with std::get throws std::bad_variant_access; test
    // the kind first or use std::visit.
    const std::variant<ProbeReason, RefreshReason, IdleReason>& reason() const { return reason_; }

    /// "freshness=probe trigger=launch", "freshness=refresh reason=…",
    /// "freshness=idle reason=…".
    std::string description() const;

    // Compares the kind as well as the value, so refresh(probeUnavailable) and
    // idle(probeUnavailable) differ.
    bool operator==(const LibraryFreshnessDecision&) const = default;

private:
    // Private, so decisions come from the named factories. Scoped enums do not convert into each
    // other, so the argument's type alone picks the variant's alternative.
    template <typename R>
    explicit LibraryFreshnessDecision(R reason) : reason_(reason) {}

    // Holds exactly one reason, and which alternative it is serves as the kind; no separate field
    // could contradict it.
    std::variant<ProbeReason, RefreshReason, IdleReason> reason_;
};

template <>
struct EnumText<LibraryRefreshTrigger> {
    // A new trigger needs a row here too, as an enumerator does not bring its own text.
    static constexpr std::array cases{
        std::pair{LibraryRefreshTrigger::launch, std::string_view("launch")},
        std::pair{LibraryRefreshTrigger::homeAppear, std::string_view("homeAppear")},
        std::pair{LibraryRefreshTrigger::activation, std::string_view("activation")},
        std::pair{LibraryRefreshTrigger::manual, std::string_view("manual")},
        std::pair{LibraryRefreshTrigger::deferred, std::string_view("deferred")},
    };
};

template <>
struct EnumText<LibraryFreshnessDecision::ProbeReason> {
    using R = LibraryFreshnessDecision::ProbeReason;
    // description() puts these texts after "trigger=", so renaming one changes the log line.
    static constexpr std::array cases{
        std::pair{R::launch, std::string_view("launch")},
        std::pair{R::foreground, std::string_view("foreground")},
        std::pair{R::deferred, std::string_view("deferred")},
        std::pair{R::manual, std::string_view("manual")},
    };
};

template <>
struct EnumText<LibraryFreshnessDecision::RefreshReason> {
    using R = LibraryFreshnessDecision::RefreshReason;
    static constexpr std::array cases{
        std::pair{R::neverEstablished, std::string_view("neverEstablished")},
        std::pair{R::serverChanged, std::string_view("serverChanged")},
        std::pair{R::probeUnavailable, std::string_view("probeUnavailable")},
    };
};

template <>
struct EnumText<LibraryFreshnessDecision::IdleReason> {
    using R = LibraryFreshnessDecision::IdleReason;
    // Shares the text "probeUnavailable" with the refresh table; in a log line the
    // "freshness=idle" or "freshness=refresh" in front tells them apart.
    static constexpr std::array cases{
        std::pair{R::inFlight, std::string_view("inFlight")},
        std::pair{R::backingOff, std::string_view("backingOff")},
        std::pair{R::checkedRecently, std::string_view("checkedRecently")},
        std::pair{R::serverUnchanged, std::string_view("serverUnchanged")},
        std::pair{R::serverScanning, std::string_view("serverScanning")},
        std::pair{R::probeUnavailable, std::string_view("probeUnavailable")},
        std::pair{R::deferredLimitReached, std::string_view("deferredLimitReached")},
        std::pair{R::noSavedServer, std::string_view("noSavedServer")},
    };
};

}  // namespace nadrel
