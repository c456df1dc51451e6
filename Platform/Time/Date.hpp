#pragma once

#include <chrono>
#include <compare>

namespace nadrel {

/// A point in time as the stores exchange it: seconds since
/// 1 January 2001 00:00:00 UTC as a double, which is the form JSON files and
/// payloads keep (the "reference date"). SQL columns use Unix seconds.
class Date {
public:
    static constexpr double kReferenceToUnix = 978307200.0;

    constexpr Date() = default;
    static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds); }
    static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds - kReferenceToUnix); }
    static Date now() {
        using namespace std::chrono;
        const auto since = duration<double>(system_clock::now().time_since_epoch()).count();
        return fromUnixSeconds(since);
    }

    constexpr double referenceSeconds() const { return seconds_; }
    constexpr double unixSeconds() const { return seconds_ + kReferenceToUnix; }

    constexpr Date addingSeconds(double delta) const { return Date(seconds_ + delta); }
    constexpr double secondsSince(Date other) const { return seconds_ - other.seconds_; }

    constexpr bool operator==(const Date&) const = default;
    constexpr auto operator<=>(const Date&) const = default;

private:
    constexpr explicit Date(double seconds) : seconds_(seconds) {}
    double seconds_ = 0;
};

}  // namespace nadrel
