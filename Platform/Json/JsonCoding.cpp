#include "Platform/Json/JsonCoding.hpp"

namespace nadrel::json {

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(std::string("malformed JSON: ") + error.what());
    }
}

std::string dump(const Json& value) {
    // Replace invalid UTF-8 rather than throwing while writing a store.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace nadrel::json
