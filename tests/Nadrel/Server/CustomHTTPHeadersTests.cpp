#include "Nadrel/Server/CustomHTTPHeaders.hpp"
#include "Platform/Http/HttpRequest.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

std::optional<std::string> refusal(const CustomHTTPHeaders::Values& entered) {
    try {
        CustomHTTPHeaders::validating(entered);
        return std::nullopt;
    } catch (const CustomHTTPHeaders::Error& error) {
        EXPECT_EQ(error.description(), "The custom HTTP header " + error.name() + " is not allowed.");
        return error.name();
    }
}

TEST(CustomHTTPHeaders, RefusesWhatCouldBreakOrSteerTheRequest) {
    struct Row {
        const char* name;
        CustomHTTPHeaders::Values entered;
        std::optional<std::string> refused;
    };
    const Row rows[] = {
        {"empty map", {}, std::nullopt},
        {"empty name", {{"  ", "v"}}, ""},
        {"reserved, any case", {{" Content-Type ", "x"}}, "Content-Type"},
        {"range", {{"RANGE", "bytes=0-"}}, "RANGE"},
        {"host", {{"host", "evil"}}, "host"},
        {"duplicate by case", {{"X-A", "1"}, {"x-a", "2"}}, "x-a"},
        {"space in name", {{"X A", "1"}}, "X A"},
        {"non-ASCII name", {{"X-Ä", "1"}}, "X-Ä"},
        {"colon smuggles a header", {{"Host:x", "1"}}, "Host:x"},
        {"colon with a range", {{"Range:bytes=0-", "1"}}, "Range:bytes=0-"},
        {"CRLF value", {{"X-A", "v\r\n"}}, "X-A"},
        {"LF value", {{"X-A", "a\nInjected: 1"}}, "X-A"},
        {"value not UTF-8", {{"X-A", "caf\xE9"}}, "X-A"},
        {"value with a stray continuation byte", {{"X-A", "\x80"}}, "X-A"},
        {"UTF-8 value", {{"X-A", "caf\u00E9 \u6771"}}, std::nullopt},
        {"accepted punctuation", {{"X.Client-Id", "v"}, {"Authorization", "Bearer abc"}}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusal(row.entered), row.refused);
    }
}

TEST(CustomHTTPHeaders, KeepsNamesAsTypedAndValuesExactly) {
    const auto headers = CustomHTTPHeaders::validating({{"  X-Token\t", "  spaced value"}});
    EXPECT_EQ(headers.values(), (CustomHTTPHeaders::Values{{"X-Token", "  spaced value"}}));
    http::HttpRequest request("https://example.invalid/", 5);
    request.setHeader("x-token", "old");
    headers.apply(request);
    EXPECT_EQ(request.headers().size(), 1u);
    EXPECT_EQ(request.header("X-TOKEN"), "  spaced value");
}

TEST(CustomHTTPHeaders, JsonFormAndStoredEntriesCheckedBeforeSending) {
    const auto headers = CustomHTTPHeaders::validating({{"X-A", "1"}});
    EXPECT_EQ(json::encode(headers), json::parse(R"({"values":{"X-A":"1"}})"));
    EXPECT_EQ(json::encode(CustomHTTPHeaders()), json::parse(R"({"values":{}})"));
    EXPECT_EQ(json::decode<CustomHTTPHeaders>(json::parse(R"({"values":{"X-A":"1"}})")), headers);
    EXPECT_THROW(json::decode<CustomHTTPHeaders>(json::parse(R"({})")), json::DecodingError);

    // A tampered store is read as is, but nothing of it is sent.
    for (const char* stored : {R"({"values":{"X-A":"1","Host:evil":"x"}})", R"({"values":{"X-A":"1\r\nHost: evil"}})",
                               R"({"values":{"Content-Length":"0"}})"}) {
        SCOPED_TRACE(stored);
        const auto tampered = json::decode<CustomHTTPHeaders>(json::parse(stored));
        http::HttpRequest request("https://example.invalid/", 5);
        EXPECT_THROW(tampered.apply(request), CustomHTTPHeaders::Error);
        EXPECT_TRUE(request.headers().empty());
    }
}

}  // namespace
}  // namespace nadrel
