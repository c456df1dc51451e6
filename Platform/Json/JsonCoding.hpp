#pragma once

#include "Platform/Errors/Error.hpp"
#include "Platform/Json/EnumText.hpp"
#include "Platform/Time/Date.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace nadrel::json {

// The conventions of every JSON file and payload the program writes: field
// names as keys, absent optionals left out (missing or null reads as absent),
// dates as seconds since 1 January 2001. Decoding is strict about types: a
// missing required key or a value of the wrong JSON type refuses the whole
// value with DecodingError.
using Json = nlohmann::json;

class DecodingError final : public Error {
public:
    explicit DecodingError(const std::string& detail)
        : Error("The data couldn’t be read because it isn’t in the correct format. (" + detail + ")") {}
};

/// Parses text; malformed JSON raises DecodingError.
Json parse(std::string_view text);

/// Bounds on a document read from outside. A document tree costs far more
/// than its text ("{}," is three bytes of text and about eighty of tree), so
/// the number of values, not the byte length, is what bounds the memory.
struct ParseLimits {
    /// Values of any kind, containers included.
    std::size_t maxValues = 0;
};

/// Parses text, stopping with DecodingError as soon as the document holds
/// more values than `limits` allow, before the rest of the tree is built.
/// A number past a double's range (1e999, still valid JSON) is held as an
/// infinity of its sign instead of refusing the whole document; every
/// reader below refuses an infinity as a number, so it fails only the value
/// that holds it.
Json parse(std::string_view text, const ParseLimits& limits);

/// The text with every \u escape of a UTF-16 surrogate (U+D800 to U+DFFF)
/// that is not one half of a high-then-low pair rewritten as the escape of
/// U+FFFD, or none when the text holds no such escape. The parser refuses a
/// whole document for one of them, while an unpaired surrogate is only an
/// ill-formed character. A backslash escaped by another starts no escape, so
/// a name holding a backslash followed by "ud800" keeps it. The rewrite keeps
/// the text's length.
std::optional<std::string> replacingUnpairedSurrogateEscapes(std::string_view text);

/// Compact text of a value.
std::string dump(const Json& value);

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsSet : std::false_type {};
template <typename T>
struct IsSet<std::set<T>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

/// Decodes one value with strict type checks; `what` names it in errors.
template <typename T>
T decode(const Json& value, std::string_view what = "value") {
    if constexpr (HasEnumText<T>) {
        if (!value.is_string()) throw DecodingError(std::string(what) + " is not a text");
        auto decoded = fromRawValue<T>(value.get_ref<const std::string&>());
        if (!decoded) throw DecodingError(std::string(what) + " has an unknown value \"" + value.get<std::string>() + "\"");
        return *decoded;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) throw DecodingError(std::string(what) + " is not a boolean");
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (value.is_number_integer()) {
            if (value.is_number_unsigned()) {
                const auto u = value.get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    throw DecodingError(std::string(what) + " is out of range");
                return static_cast<T>(u);
            }
            const auto i = value.get<std::int64_t>();
            if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
                throw DecodingError(std::string(what) + " is out of range");
            return static_cast<T>(i);
        }
        if (value.is_number_float()) {
            const double d = value.get<double>();
            // An integral value written as 3.0 is still that integer; 3.5 is not.
            // The bounds are powers of two, exact in a double: T's maximum
            // rounds up to 2^digits when converted, so comparing against it
            // would let 2^digits through into an undefined conversion.
            const double upperExclusive = std::ldexp(1.0, std::numeric_limits<T>::digits);
            const double lowerInclusive = std::is_signed_v<T> ? -upperExclusive : 0.0;
            if (std::isfinite(d) && std::trunc(d) == d) {
                if (d >= lowerInclusive && d < upperExclusive) return static_cast<T>(d);
                throw DecodingError(std::string(what) + " is out of range");
            }
        }
        throw DecodingError(std::string(what) + " is not an integer");
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number()) throw DecodingError(std::string(what) + " is not a number");
        const T number = value.get<T>();
        if (!std::isfinite(number)) throw DecodingError(std::string(what) + " is out of range");
        return number;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) throw DecodingError(std::string(what) + " is not a text");
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, Date>) {
        return Date::fromReferenceSeconds(decode<double>(value, what));
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) throw DecodingError(std::string(what) + " is not an array");
        T out;
        out.reserve(value.size());
        for (const auto& element : value) out.push_back(decode<typename T::value_type>(element, what));
        return out;
    } else if constexpr (IsSet<T>::value) {
        if (!value.is_array()) throw DecodingError(std::string(what) + " is not an array");
        T out;
        for (const auto& element : value) out.insert(decode<typename T::value_type>(element, what));
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        if (!value.is_object()) throw DecodingError(std::string(what) + " is not an object");
        T out;
        for (auto it = value.begin(); it != value.end(); ++it)
            out.emplace(it.key(), decode<typename T::mapped_type>(it.value(), what));
        return out;
    } else {
        // Records: their own from_json, which uses these helpers in turn.
        if (!value.is_object()) throw DecodingError(std::string(what) + " is not an object");
        try {
            return value.get<T>();
        } catch (const nlohmann::json::exception& error) {
            throw DecodingError(std::string(what) + ": " + error.what());
        }
    }
}

/// Encodes one value; records use their own to_json.
template <typename T>
Json encode(const T& value) {
    if constexpr (HasEnumText<T>) {
        return std::string(rawValue(value));
    } else if constexpr (std::is_same_v<T, Date>) {
        return value.referenceSeconds();
    } else if constexpr (IsVector<T>::value || IsSet<T>::value) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(encode(element));
        return out;
    } else if constexpr (IsStringMap<T>::value) {
        Json out = Json::object();
        for (const auto& [key, element] : value) out[key] = encode(element);
        return out;
    } else {
        return Json(value);
    }
}

/// A required key: missing or the wrong type refuses the value.
template <typename T>
T required(const Json& object, const char* key) {
    if (!object.is_object()) throw DecodingError(std::string("expected an object holding \"") + key + "\"");
    const auto it = object.find(key);
    if (it == object.end()) throw DecodingError(std::string("missing key \"") + key + "\"");
    return decode<T>(*it, key);
}

/// An optional key: missing or null gives none; the wrong type refuses.
template <typename T>
std::optional<T> optional(const Json& object, const char* key) {
    if (!object.is_object()) throw DecodingError(std::string("expected an object holding \"") + key + "\"");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return decode<T>(*it, key);
}

template <typename T>
void put(Json& object, const char* key, const T& value) {
    object[key] = encode(value);
}

/// Writes the key only when the value is present.
template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = encode(*value);
}

}  // namespace nadrel::json
