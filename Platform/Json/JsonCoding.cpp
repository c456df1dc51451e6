#include "Platform/Json/JsonCoding.hpp"

#include "Platform/Text/HexDigits.hpp"

namespace nadrel::json {

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(std::string("malformed JSON: ") + error.what());
    }
}

namespace {

// nlohmann's own tree builder, fed through a counter that stops the parse
// once the document holds more values than allowed. (The parser-callback
// form cannot be used: it rescans the parent container at the end of every
// object, which is quadratic for a long array of objects.)
class CountingTreeBuilder {
public:
    CountingTreeBuilder(Json& result, std::size_t maxValues) : tree_(result, true), maxValues_(maxValues) {}

    bool exceeded() const noexcept { return exceeded_; }

    bool null() { return counted() && tree_.null(); }
    bool boolean(bool value) { return counted() && tree_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return counted() && tree_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return counted() && tree_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return counted() && tree_.number_float(value, text);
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
        return tree_.parse_error(position, token, error);
    }

private:
    bool counted() {
        if (++values_ <= maxValues_) return true;
        exceeded_ = true;
        return false;
    }

    nlohmann::detail::json_sax_dom_parser<Json> tree_;
    std::size_t maxValues_;
    std::size_t values_ = 0;
    bool exceeded_ = false;
};

}  // namespace

Json parse(std::string_view text, const ParseLimits& limits) {
    Json result;
    CountingTreeBuilder builder(result, limits.maxValues);
    try {
        const bool complete = Json::sax_parse(text.begin(), text.end(), &builder);
        if (builder.exceeded())
            throw DecodingError("the document holds more than " + std::to_string(limits.maxValues) + " values");
        if (!complete) throw DecodingError("malformed JSON");
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(std::string("malformed JSON: ") + error.what());
    }
    return result;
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
