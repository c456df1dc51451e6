#pragma once

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/Json/EnumText.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace nadrel {

/// The kind of a request; selects its time-out and labels its facts line.
enum class NavidromeRequestClass { capabilityProbe, metadataLight, metadataHeavy, artwork, playback, download };

template <>
struct EnumText<NavidromeRequestClass> {
    static constexpr std::array cases{
        std::pair{NavidromeRequestClass::capabilityProbe, std::string_view("capabilityProbe")},
        std::pair{NavidromeRequestClass::metadataLight, std::string_view("metadataLight")},
        std::pair{NavidromeRequestClass::metadataHeavy, std::string_view("metadataHeavy")},
        std::pair{NavidromeRequestClass::artwork, std::string_view("artwork")},
        std::pair{NavidromeRequestClass::playback, std::string_view("playback")},
        std::pair{NavidromeRequestClass::download, std::string_view("download")},
    };
};

/// Idle time-out of a class in seconds: 8, 20, 45, 15, 20, 30.
double timeoutSeconds(NavidromeRequestClass requestClass) noexcept;

/// What went wrong with one request, in classes that tell an unreachable
/// server from a slow one.
class NavidromeRequestFailure {
public:
    enum class Case { httpStatus, other, endpointUnreachable, connectionTimedOut, serverResponseTimedOut, cancelled };

    static NavidromeRequestFailure httpStatus(int code) { return {Case::httpStatus, code, {}}; }
    static NavidromeRequestFailure other(std::string text) { return {Case::other, 0, std::move(text)}; }
    static NavidromeRequestFailure endpointUnreachable() { return {Case::endpointUnreachable, 0, {}}; }
    static NavidromeRequestFailure connectionTimedOut() { return {Case::connectionTimedOut, 0, {}}; }
    static NavidromeRequestFailure serverResponseTimedOut() { return {Case::serverResponseTimedOut, 0, {}}; }
    static NavidromeRequestFailure cancelled() { return {Case::cancelled, 0, {}}; }

    Case failureCase() const noexcept { return case_; }
    int statusCode() const noexcept { return code_; }
    const std::string& text() const noexcept { return text_; }
    /// "httpStatus(404)", "other(urlerror(-1203))", "endpointUnreachable", ...
    std::string description() const;

    bool operator==(const NavidromeRequestFailure&) const = default;

private:
    NavidromeRequestFailure(Case c, int code, std::string text) : case_(c), code_(code), text_(std::move(text)) {}
    Case case_;
    int code_;
    std::string text_;
};

/// Collects the metrics of one transfer; read after the transfer ended.
class NavidromeRequestObserver final : public http::HttpTaskDelegate {
public:
    void didFinishCollectingMetrics(const http::HttpTaskMetrics& metrics) noexcept override;
    /// A connection to the server existed (reused or newly connected).
    bool connectionEstablished() const;

    struct Snapshot {
        std::optional<http::HttpTransactionMetrics> transaction;
        std::optional<double> taskInterval;
        bool reusedConnection = false;
        bool connectionEstablished = false;
    };
    Snapshot snapshot() const;

private:
    mutable Mutex lock_;
    std::optional<http::HttpTransactionMetrics> transaction_ GUARDED_BY(lock_);
    std::optional<double> taskInterval_ GUARDED_BY(lock_);
    bool reusedConnection_ GUARDED_BY(lock_) = false;
};

/// Whole milliseconds from one instant to another, truncated; 0 when the
/// second is not after the first; none when either is absent.
std::optional<std::int64_t> elapsedMilliseconds(std::optional<double> from, std::optional<double> to);

/// The timing, size, status and outcome of one finished request.
struct NavidromeRequestFacts {
    std::string endpoint;
    NavidromeRequestClass requestClass = NavidromeRequestClass::metadataLight;
    std::string route;
    std::optional<std::int64_t> domainLookupMilliseconds;
    std::optional<std::int64_t> connectMilliseconds;
    std::optional<std::int64_t> secureConnectionMilliseconds;
    std::optional<std::int64_t> firstByteMilliseconds;
    std::optional<std::int64_t> transferMilliseconds;
    std::int64_t totalMilliseconds = 0;
    std::int64_t responseBytes = 0;
    std::optional<int> statusCode;
    std::optional<NavidromeRequestFailure> failure;
    bool connectionEstablished = false;

    NavidromeRequestFacts() = default;
    NavidromeRequestFacts(std::string endpoint, NavidromeRequestClass requestClass, std::string route,
                          std::optional<int> statusCode, std::int64_t responseBytes,
                          std::optional<NavidromeRequestFailure> failure, const NavidromeRequestObserver& observer);

    /// "api=getAlbum.view route=lan class=metadataLight connect=3ms ttfb=41ms
    /// body=2ms total=52ms bytes=812 status=200 outcome=ok"
    std::string logLine() const;
    /// Failures, heavy metadata requests and requests of 1500 ms or more are
    /// always logged; the rest only with verbose diagnostics.
    bool alwaysLogged() const noexcept;

    bool operator==(const NavidromeRequestFacts&) const = default;
};

/// Sorts a transport failure: URL errors by their code (the unreachable
/// list, time-outs by whether a connection existed, cancellation), a
/// cancellation error as `cancelled`, anything else as `other` with the
/// error's type.
NavidromeRequestFailure classifyRequestFailure(const std::exception_ptr& error, bool connectionEstablished);

}  // namespace nadrel
