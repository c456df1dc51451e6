/*
 * Records how a request went and sorts its failure. The observer keeps the metrics the HTTP layer
 * reports, and NavidromeRequestFacts turns one snapshot of them into durations that logLine
 * prints. classifyRequestFailure needs to know whether a connection existed, which the observer
 * can answer, to tell a slow server from an unreachable one. Facts built before the metrics arrive
 * have no durations and a total of 0.
 */
#include "Nadrel/Server/NavidromeRequestFacts.hpp"

#include "Platform/Errors/Error.hpp"
#include "Platform/Http/HttpError.hpp"

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace nadrel {

double timeoutSeconds(NavidromeRequestClass requestClass) noexcept {
    // Indexed by the enum's numeric value, so the entries must follow the order of
    // NavidromeRequestClass: metadataHeavy is 2 and gives 45. A new class needs its entry at the
    // same position, or the lookup reads a wrong value or past the end.
    static constexpr double kTimeouts[] = {8, 20, 45, 15, 20, 30};
    return kTimeouts[static_cast<std::size_t>(requestClass)];
}

std::string NavidromeRequestFailure::description() const {
    // There is no default branch, so compilers can warn when a new case is not handled.
    switch (case_) {
        case Case::httpStatus: return "httpStatus(" + std::to_string(code_) + ")";
        case Case::other: return "other(" + text_ + ")";
        case Case::endpointUnreachable: return "endpointUnreachable";
        case Case::connectionTimedOut: return "connectionTimedOut";
        case Case::serverResponseTimedOut: return "serverResponseTimedOut";
        case Case::cancelled: return "cancelled";
    }
    return "other()";
}

void NavidromeRequestObserver::didFinishCollectingMetrics(const http::HttpTaskMetrics& metrics) noexcept {
    // back() on an empty list is undefined, so such a report is dropped whole, its task interval
    // included.
    if (metrics.transactions.empty()) return;
    MutexLock guard(lock_);
    // Of several transactions the last is kept; with two in the report, the durations describe the
    // second.
    transaction_ = metrics.transactions.back();
    taskInterval_ = metrics.taskIntervalSeconds;
    reusedConnection_ = metrics.transactions.back().reusedConnection;
}

NavidromeRequestObserver::Snapshot NavidromeRequestObserver::snapshot() const {
    MutexLock guard(lock_);
    Snapshot out{transaction_, taskInterval_, reusedConnection_, false};
    // A reused connection may have no connect times of its own, so the flag counts by itself.
    // Otherwise a recorded connect end is the proof.
    out.connectionEstablished = reusedConnection_ || (transaction_ && transaction_->connectEnd.has_value());
    return out;
}

bool NavidromeRequestObserver::connectionEstablished() const { return snapshot().connectionEstablished; }

std::optional<std::int64_t> elapsedMilliseconds(std::optional<double> from, std::optional<double> to) {
    if (!from || !to) return std::nullopt;
    const double milliseconds = std::trunc((*to - *from) * 1000.0);
    // Written as a negation so that NaN also gives 0 and does not reach the integer cast. From
    // 10.0 to 10.0417 seconds the result is 41; a step of 0.4 ms gives 0.
    if (!(milliseconds > 0)) return 0;
    return static_cast<std::int64_t>(milliseconds);
}

NavidromeRequestFacts::NavidromeRequestFacts(std::string endpointName, NavidromeRequestClass klass,
                                             std::string routeLabel, std::optional<int> status, std::int64_t bytes,
                                             std::optional<NavidromeRequestFailure> outcome,
                                             const NavidromeRequestObserver& observer)
    : endpoint(std::move(endpointName)),
      requestClass(klass),
      route(std::move(routeLabel)),
      responseBytes(bytes),
      statusCode(status),
      failure(std::move(outcome)) {
    // One snapshot serves all the fields, so they describe the same moment.
    const auto observed = observer.snapshot();
    connectionEstablished = observed.connectionEstablished;
    // Without a transaction, t refers to this empty one and the durations come out absent. It has
    // to be a named local because t is a reference to it.
    const http::HttpTransactionMetrics none;
    const auto& t = observed.transaction ? *observed.transaction : none;
    domainLookupMilliseconds = elapsedMilliseconds(t.domainLookupStart, t.domainLookupEnd);
    connectMilliseconds = elapsedMilliseconds(t.connectStart, t.connectEnd);
    secureConnectionMilliseconds = elapsedMilliseconds(t.secureConnectionStart, t.secureConnectionEnd);
    firstByteMilliseconds = elapsedMilliseconds(t.requestStart, t.responseStart);
    transferMilliseconds = elapsedMilliseconds(t.responseStart, t.responseEnd);
    // Tests whether a total exists, not whether it is above zero, so a measured 0 is kept. When
    // either end is absent, as after a transfer that broke off, the task interval is used; without
    // that too, the total stays 0.
    if (auto total = elapsedMilliseconds(t.fetchStart, t.responseEnd)) {
        totalMilliseconds = *total;
    } else if (observed.taskInterval) {
        totalMilliseconds = static_cast<std::int64_t>(std::trunc(*observed.taskInterval * 1000.0));
    }
}

std::string NavidromeRequestFacts::logLine() const {
    std::string line = "api=" + endpoint + " route=" + route + " class=" + std::string(rawValue(requestClass));
    // An absent duration leaves its key out of the line, while a measured zero is printed as
    // "0ms".
    const auto duration = [&](const char* key, const std::optional<std::int64_t>& value) {
        if (value) line += std::string(" ") + key + "=" + std::to_string(*value) + "ms";
    };
    duration("dns", domainLookupMilliseconds);
    duration("connect", connectMilliseconds);
    duration("tls", secureConnectionMilliseconds);
    duration("ttfb", firstByteMilliseconds);
    duration("body", transferMilliseconds);
    line += " total=" + std::to_string(totalMilliseconds) + "ms";
    line += " bytes=" + std::to_string(responseBytes);
    if (statusCode) line += " status=" + std::to_string(*statusCode);
    line += " outcome=" + (failure ? failure->description() : std::string("ok"));
    return line;
}

bool NavidromeRequestFacts::alwaysLogged() const noexcept {
    // The bound is inclusive: a successful light request of 1499 ms does not qualify, one of 1500
    // ms does.
    return failure.has_value() || requestClass == NavidromeRequestClass::metadataHeavy || totalMilliseconds >= 1500;
}

namespace {

std::string typeName(const std::type_info& type) {
    int status = 0;
    // The demangler allocates its result with malloc, so it has to be released with free. If it
    // fails, the mangled name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? demangled.get() : type.name();
}

}  // namespace

NavidromeRequestFailure classifyRequestFailure(const std::exception_ptr& error, bool connectionEstablished) {
    using http::URLErrorCode;
    try {
        // A null error throws nothing and falls through to the last return. The specific handlers
        // stand before std::exception, which could otherwise catch a cancellation first and report
        // it as a type name.
        if (error) std::rethrow_exception(error);
    } catch (const http::HttpError& urlError) {
        switch (urlError.code()) {
            case URLErrorCode::cancelled: return NavidromeRequestFailure::cancelled();
            case URLErrorCode::timedOut:
                // The same time-out code means a slow server when a connection existed and an
                // unreachable one when it did not.
                return connectionEstablished ? NavidromeRequestFailure::serverResponseTimedOut()
                                             : NavidromeRequestFailure::connectionTimedOut();
            // Name lookup, connection, network access and certificate failures share one answer,
            // whatever connectionEstablished says.
            case URLErrorCode::cannotFindHost:
            case URLErrorCode::cannotConnectToHost:
            case URLErrorCode::networkConnectionLost:
            case URLErrorCode::dnsLookupFailed:
            case URLErrorCode::notConnectedToInternet:
            case URLErrorCode::internationalRoamingOff:
            case URLErrorCode::dataNotAllowed:
            case URLErrorCode::appTransportSecurityRequiresSecureConnection:
            case URLErrorCode::secureConnectionFailed:
            case URLErrorCode::serverCertificateHasBadDate:
            case URLErrorCode::serverCertificateUntrusted:
            case URLErrorCode::serverCertificateNotYetValid:
            case URLErrorCode::clientCertificateRejected:
                return NavidromeRequestFailure::endpointUnreachable();
            default:
                // The number is kept so that unlisted codes can still be told apart in the log
                // line.
                return NavidromeRequestFailure::other("urlerror(" + std::to_string(urlError.codeNumber()) + ")");
        }
    } catch (const CancellationError&) {
        return NavidromeRequestFailure::cancelled();
    } catch (const std::exception& other) {
        // typeid on the caught reference gives the thrown class, not std::exception. The message
        // text is left out.
        return NavidromeRequestFailure::other(typeName(typeid(other)));
    } catch (...) {
        return NavidromeRequestFailure::other("unknown");
    }
    return NavidromeRequestFailure::other("unknown");
}

}  // namespace nadrel
