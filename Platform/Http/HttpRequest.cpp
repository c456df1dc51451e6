#include "Platform/Http/HttpRequest.hpp"

#include <algorithm>

namespace nadrel::http {

namespace {
char lowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool headerNamesEqual(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

void HttpRequest::setHeader(std::string name, std::string value) {
    std::erase_if(headers_, [&](const HeaderField& field) { return headerNamesEqual(field.name, name); });
    headers_.push_back({std::move(name), std::move(value)});
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& field : headers_)
        if (headerNamesEqual(field.name, name)) return field.value;
    return std::nullopt;
}

}  // namespace nadrel::http
