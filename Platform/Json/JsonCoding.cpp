#include "Platform/Json/JsonCoding.hpp"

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

std::string dump(const Json& value) {
    // Replace invalid UTF-8 rather than throwing while writing a store.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nadrel::json
