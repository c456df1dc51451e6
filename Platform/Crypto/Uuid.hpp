#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

/// A 128-bit identifier. Parses the 8-4-4-4-12 form in any letter case and
/// prints it in upper case, the form stored on disk.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    /// A random (version 4, RFC 4122 variant) identifier.
    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);

    const Bytes& bytes() const noexcept { return bytes_; }
    /// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string toString() const;
    /// Upper-case hex without dashes.
    std::string compactString() const;

    auto operator<=>(const Uuid&) const = default;

private:
    Bytes bytes_{};
};

}  // namespace nadrel

template <>
struct std::hash<nadrel::Uuid> {
    std::size_t operator()(const nadrel::Uuid& uuid) const noexcept;
};
