#include "Platform/Json/JsonCoding.hpp"

#include "Platform/Text/HexDigits.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

namespace nadrel::json {

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(std::string("malformed JSON: ") + error.what());
    }
}

namespace {

/// A number of the document whose text lies past a double's range, by its
/// place among the document's numbers.
struct OverflowedNumber {
    std::size_t ordinal = 0;
    bool negative = false;
};

// nlohmann's own tree builder, fed through a counter that stops the parse
// once the document holds more values than allowed. (The parser-callback
// form cannot be used: it rescans the parent container at the end of every
// object, which is quadratic for a long array of objects.) The numbers
// named in `overflowed` are stored as the infinity their text stands for.
class CountingTreeBuilder {
public:
    CountingTreeBuilder(Json& result, std::size_t maxValues, const std::vector<OverflowedNumber>& overflowed)
        : tree_(result, true), maxValues_(maxValues), overflowed_(overflowed) {}

    bool exceeded() const noexcept { return exceeded_; }
    /// The parser stopped at a number past a double's range.
    bool refusedOverflow() const noexcept { return refusedOverflow_; }

    bool null() { return counted() && tree_.null(); }
    bool boolean(bool value) { return counted() && tree_.boolean(value); }
    bool number_integer(Json::number_integer_t value) {
        return number([&] { return tree_.number_integer(value); });
    }
    bool number_unsigned(Json::number_unsigned_t value) {
        return number([&] { return tree_.number_unsigned(value); });
    }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return number([&] { return tree_.number_float(value, text); });
    }
    bool string(Json::string_t& value) { return counted() && tree_.string(value); }
    bool binary(Json::binary_t& value) { return counted() && tree_.binary(value); }
    bool start_object(std::size_t elements) { return counted() && tree_.start_object(elements); }
    bool key(Json::string_t& value) { return tree_.key(value); }
    bool end_object() { return tree_.end_object(); }
    bool start_array(std::size_t elements) { return counted() && tree_.start_array(elements); }
    bool end_array() { return tree_.end_array(); }
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        // nlohmann's error 406 is "number overflow parsing".
        if (error.id == 406) refusedOverflow_ = true;
        return tree_.parse_error(position, token, error);
    }

private:
    bool counted() {
        if (++values_ <= maxValues_) return true;
        exceeded_ = true;
        return false;
    }

    template <typename Store>
    bool number(Store store) {
        if (!counted()) return false;
        const std::size_t ordinal = numbers_++;
        if (nextOverflowed_ < overflowed_.size() && overflowed_[nextOverflowed_].ordinal == ordinal) {
            const double infinity = std::numeric_limits<double>::infinity();
            return tree_.number_float(overflowed_[nextOverflowed_++].negative ? -infinity : infinity, {});
        }
        return store();
    }

    nlohmann::detail::json_sax_dom_parser<Json> tree_;
    std::size_t maxValues_;
    const std::vector<OverflowedNumber>& overflowed_;
    std::size_t values_ = 0;
    std::size_t numbers_ = 0;
    std::size_t nextOverflowed_ = 0;
    bool exceeded_ = false;
    bool refusedOverflow_ = false;
};

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether the text of a JSON number lies past a double's range. One too
// close to zero does not: the parser reads it as zero.
bool isPastDoubleRange(std::string_view number) {
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc::result_out_of_range) return false;
    // Out of range one way or the other: past it when the magnitude is at
    // least one, so when the decimal exponent of its first significant
    // digit is not negative.
    std::size_t at = number.starts_with('-') ? 1 : 0;
    long long significantBeforePoint = 0;
    long long zerosAfterPoint = 0;
    bool seenNonZero = false;
    for (; at < number.size() && isDigit(number[at]); ++at) {
        seenNonZero |= number[at] != '0';
        if (seenNonZero) ++significantBeforePoint;
    }
    if (at < number.size() && number[at] == '.') {
        for (++at; at < number.size() && isDigit(number[at]); ++at) {
            seenNonZero |= number[at] != '0';
            if (!seenNonZero) ++zerosAfterPoint;
        }
    }
    long long exponent = 0;
    if (at < number.size() && (number[at] == 'e' || number[at] == 'E')) {
        ++at;
        const bool negativeExponent = at < number.size() && number[at] == '-';
        if (at < number.size() && (number[at] == '-' || number[at] == '+')) ++at;
        for (; at < number.size() && isDigit(number[at]); ++at)
            exponent = std::min<long long>(exponent * 10 + (number[at] - '0'), 1'000'000'000'000LL);
        if (negativeExponent) exponent = -exponent;
    }
    const long long firstDigitExponent =
        significantBeforePoint > 0 ? exponent + significantBeforePoint - 1 : exponent - zerosAfterPoint - 1;
    return firstDigitExponent >= 0;
}

// The numbers of the text that lie past a double's range, each written as
// 0 in the returned text, or none when there is no such number. Numbers are
// found where the parser finds them: outside strings, runs that start with
// "-" or a digit. A text that is not JSON is left to the parse that
// follows, which refuses it whatever is found here.
std::optional<std::pair<std::string, std::vector<OverflowedNumber>>> replacingOverflowedNumbers(
    std::string_view text) {
    std::string rewritten;
    std::vector<OverflowedNumber> overflowed;
    std::size_t copiedTo = 0;
    std::size_t ordinal = 0;
    bool inString = false;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (inString) {
            // An escape is two characters or more; its first two never end
            // the string.
            at += c == '\\' ? 2 : 1;
            inString = c != '"';
            continue;
        }
        if (c == '"' || (c != '-' && !isDigit(c))) {
            inString = c == '"';
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        while (end < text.size() && (isDigit(text[end]) || text[end] == '.' || text[end] == 'e' ||
                                     text[end] == 'E' || text[end] == '+' || text[end] == '-'))
            ++end;
        if (isPastDoubleRange(text.substr(at, end - at))) {
            overflowed.push_back({ordinal, c == '-'});
            rewritten.append(text.substr(copiedTo, at - copiedTo));
            rewritten += '0';
            copiedTo = end;
        }
        ++ordinal;
        at = end;
    }
    if (overflowed.empty()) return std::nullopt;
    rewritten.append(text.substr(copiedTo));
    return std::pair{std::move(rewritten), std::move(overflowed)};
}

// One bounded parse; `refusedOverflow` says whether it stopped at a number
// past a double's range.
Json boundedParse(std::string_view text, const ParseLimits& limits, const std::vector<OverflowedNumber>& overflowed,
                  bool& refusedOverflow) {
    Json result;
    CountingTreeBuilder builder(result, limits.maxValues, overflowed);
    try {
        const bool complete = Json::sax_parse(text.begin(), text.end(), &builder);
        if (builder.exceeded())
            throw DecodingError("the document holds more than " + std::to_string(limits.maxValues) + " values");
        if (!complete) throw DecodingError("malformed JSON");
    } catch (const nlohmann::json::exception& error) {
        refusedOverflow = builder.refusedOverflow();
        throw DecodingError(std::string("malformed JSON: ") + error.what());
    }
    return result;
}

}  // namespace

Json parse(std::string_view text, const ParseLimits& limits) {
    bool refusedOverflow = false;
    try {
        return boundedParse(text, limits, {}, refusedOverflow);
    } catch (const DecodingError&) {
        // The parser refuses a whole document for one number past a
        // double's range (valid JSON all the same), so a document it
        // refused for that is read again with such numbers as infinities.
        if (!refusedOverflow) throw;
        const auto replaced = replacingOverflowedNumbers(text);
        if (!replaced) throw;
        return boundedParse(replaced->first, limits, replaced->second, refusedOverflow);
    }
}

namespace {

// The UTF-16 code unit of the \u escape whose backslash is at `at`, or none
// when no complete escape starts there.
std::optional<unsigned> escapedCodeUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (std::size_t index = at + 2; index < at + 6; ++index) {
        const int digit = nadrel::text::hexDigitValue(text[index]);
        if (digit < 0) return std::nullopt;
        unit = (unit << 4) | static_cast<unsigned>(digit);
    }
    return unit;
}

bool isHighSurrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xD800 && *unit <= 0xDBFF; }
bool isLowSurrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xDC00 && *unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> replacingUnpairedSurrogateEscapes(std::string_view text) {
    constexpr std::size_t kEscapeLength = 6;  // a backslash, "u" and four hex digits
    std::optional<std::string> rewritten;
    // Outside strings a backslash is malformed JSON whatever follows it, so
    // every backslash is read as the start of an escape: a \u escape spans
    // six characters, any other (\\ included) two.
    std::size_t at = text.find('\\');
    while (at != std::string_view::npos) {
        const auto unit = escapedCodeUnit(text, at);
        std::size_t next = at + 2;
        if (unit) {
            next = at + kEscapeLength;
            if (isHighSurrogate(unit) && isLowSurrogate(escapedCodeUnit(text, next))) {
                next += kEscapeLength;
            } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
                if (!rewritten) rewritten.emplace(text);
                rewritten->replace(at + 2, 4, "FFFD");
            }
        }
        at = text.find('\\', next);
    }
    return rewritten;
}

std::string dump(const Json& value) {
    // Replace invalid UTF-8 rather than throwing while writing a store.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nadrel::json
