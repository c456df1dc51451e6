#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// Combines field hashes in declaration order. Process-local values only;
/// never stored. An optional contributes its presence then its value, a list
/// its length then its elements, and -0.0 hashes like 0.0.
class HashBuilder {
public:
    template <typename T>
    HashBuilder& add(const T& value) {
        if constexpr (std::is_floating_point_v<T>) {
            mix(std::hash<T>{}(value == 0 ? T(0) : value));
        } else if constexpr (std::is_enum_v<T>) {
            mix(std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value)));
        } else {
            mix(std::hash<T>{}(value));
        }
        return *this;
    }
    template <typename T>
    HashBuilder& add(const std::optional<T>& value) {
        add(value.has_value());
        if (value) add(*value);
        return *this;
    }
    template <typename T>
    HashBuilder& add(const std::vector<T>& values) {
        add(values.size());
        for (const auto& value : values) add(value);
        return *this;
    }
    std::size_t value() const noexcept { return state_; }

private:
    void mix(std::size_t h) noexcept {
        // boost::hash_combine's mixing step, widened to 64 bits.
        state_ ^= h + 0x9e3779b97f4a7c15ULL + (state_ << 12) + (state_ >> 4);
    }
    std::size_t state_ = 0;
};

}  // namespace nadrel
