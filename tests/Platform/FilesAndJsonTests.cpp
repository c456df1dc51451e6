#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <vector>

namespace nadrel {
namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  (std::string("nadrel-files-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        files::ensureDirectory(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder_), {}));
    }
    std::filesystem::path folder_;
};

TEST_F(FilesTest, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
    const auto path = folder_ / "state.json";
    files::writeAtomically(path, "first");
    files::writeAtomically(path, "second");
    EXPECT_EQ(files::readFile(path), "second");
    EXPECT_EQ(entries(), 1u);
    EXPECT_FALSE(files::readFile(folder_ / "absent.json"));
    EXPECT_THROW(files::writeAtomically(folder_ / "no-such-folder" / "x.json", "x"), files::FileError);
}

TEST_F(FilesTest, DamagedJsonReadsAsEmptyAndIsKeptAside) {
    using Map = std::map<std::string, std::int64_t>;
    const auto path = folder_ / "policy.json";
    files::saveJson(path, Map{{"a", 1}});
    EXPECT_EQ(files::loadJson<Map>(path), (Map{{"a", 1}}));

    for (const char* damaged : {"{\"a\": ", "{\"a\": \"text\"}", "[]", ""}) {
        SCOPED_TRACE(damaged);
        files::writeAtomically(path, damaged);
        std::string reason;
        EXPECT_FALSE(files::loadJson<Map>(path, [&](const std::string& r) { reason = r; }));
        EXPECT_FALSE(reason.empty());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Every damaged copy is still on disk, none overwritten.
    EXPECT_EQ(entries(), 4u);
}

TEST(JsonCoding, StrictScalars) {
    using json::decode;
    using json::Json;
    EXPECT_EQ(decode<std::int64_t>(Json(3.0)), 3);
    EXPECT_THROW(decode<std::int64_t>(Json(3.5)), json::DecodingError);
    EXPECT_THROW(decode<std::int64_t>(Json("3")), json::DecodingError);
    EXPECT_THROW(decode<std::int32_t>(Json(std::int64_t{1} << 40)), json::DecodingError);
    EXPECT_THROW(decode<std::int64_t>(Json(18446744073709551615ULL)), json::DecodingError);
    EXPECT_THROW(decode<bool>(Json(1)), json::DecodingError);
    EXPECT_THROW(decode<std::string>(Json(1)), json::DecodingError);
    EXPECT_EQ(decode<double>(Json(2)), 2.0);
    EXPECT_EQ(decode<Date>(Json(0.5)), Date::fromReferenceSeconds(0.5));
    EXPECT_EQ(Date::fromUnixSeconds(978307200.0), Date::fromReferenceSeconds(0));
}

TEST(JsonCoding, IntegralFloatsAtTheEdgesOfTheRange) {
    using json::decode;
    using json::parse;
    // 2^63 is exactly representable as a double and equals double(INT64_MAX)
    // after rounding, so a comparison in doubles lets it through.
    EXPECT_THROW(decode<std::int64_t>(parse("9.223372036854775808e18")), json::DecodingError);
    EXPECT_THROW(decode<std::int64_t>(parse("-9.223372036854777856e18")), json::DecodingError);
    EXPECT_EQ(decode<std::int64_t>(parse("-9.223372036854775808e18")), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(decode<std::int64_t>(parse("9.223372036854774784e18")), std::int64_t{9223372036854774784});
    EXPECT_THROW(decode<std::uint64_t>(parse("1.8446744073709551616e19")), json::DecodingError);
    EXPECT_THROW(decode<std::uint64_t>(parse("-1.0")), json::DecodingError);
    EXPECT_EQ(decode<std::uint64_t>(parse("-0.0")), 0u);
    EXPECT_THROW(decode<std::int32_t>(parse("2147483648.0")), json::DecodingError);
    EXPECT_EQ(decode<std::int32_t>(parse("-2147483648.0")), std::numeric_limits<std::int32_t>::min());
    EXPECT_THROW(decode<std::uint8_t>(parse("256.0")), json::DecodingError);
    EXPECT_EQ(decode<std::uint8_t>(parse("255.0")), 255);
}

TEST(JsonCoding, BoundedParseCountsEveryValue) {
    const json::ParseLimits limits{5};
    EXPECT_EQ(json::parse(R"({"a":[1,{}],"b":"x"})", limits).size(), 2u);  // 5 values
    EXPECT_THROW(json::parse(R"({"a":[1,{}],"b":"x","c":null})", limits), json::DecodingError);
    EXPECT_THROW(json::parse("[[],[],[],[],[]]", limits), json::DecodingError);
    EXPECT_THROW(json::parse("[1,", limits), json::DecodingError);
}

TEST(JsonCoding, ABoundedParseHoldsNumbersPastADoublesRangeAsInfinities) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::string hugeInteger = "1" + std::string(400, '0');
    const struct {
        const char* name;
        std::string in;
        std::vector<double> out;  // the array's numbers, in order
    } rows[] = {
        {"past the top", "[1e999]", {inf}},
        {"past the bottom", "[-1e999]", {-inf}},
        {"an integer of 401 digits", "[" + hugeInteger + ", -" + hugeInteger + "]", {inf, -inf}},
        {"a fraction that only its exponent lifts", "[0.0001e400]", {inf}},
        {"among numbers in range", R"([1, 2.5e308, 3, {"a": [1E+999]}, 5])", {1, inf, 3, inf, 5}},
        {"too small is zero", "[1e-999, 123e-400]", {0, 0}},
        {"at the edge", "[1.7976931348623157e308]", {1.7976931348623157e308}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto parsed = json::parse(row.in, json::ParseLimits{100});
        std::vector<double> numbers;
        for (const auto& value : parsed) {
            if (value.is_object()) {
                numbers.push_back(value.at("a").at(0).get<double>());
                continue;
            }
            numbers.push_back(value.get<double>());
        }
        EXPECT_EQ(numbers, row.out);
    }
    // Number-like text inside strings, keys and escapes is left as it is.
    const auto texts = json::parse(R"({"1e999": "2e999 \" 3e999 \\", "n": 4e999})", json::ParseLimits{10});
    EXPECT_EQ(texts.at("1e999"), R"(2e999 " 3e999 \)");
    EXPECT_EQ(texts.at("n").get<double>(), inf);
    // No reader takes an infinity for a number.
    EXPECT_THROW(json::decode<double>(json::Json(inf)), json::DecodingError);
    EXPECT_THROW(json::decode<float>(json::Json(1e300)), json::DecodingError);
    EXPECT_THROW(json::decode<std::int64_t>(json::Json(-inf)), json::DecodingError);
    // The rest of the document is as strict as before, and still bounded.
    EXPECT_THROW(json::parse("[1e999,", json::ParseLimits{10}), json::DecodingError);
    EXPECT_THROW(json::parse("[1e999, 1, 2]", json::ParseLimits{3}), json::DecodingError);
}

TEST(JsonCoding, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
    const struct {
        const char* name;
        std::string in;
        std::optional<std::string> out;  // none: left as it is
    } rows[] = {
        {"a lone high half", R"(["lone \ud800 x"])", R"(["lone \uFFFD x"])"},
        {"a lone low half", R"(["\uDC00x"])", R"(["\uFFFDx"])"},
        {"a reversed pair", R"(["\udc00\ud800"])", R"(["\uFFFD\uFFFD"])"},
        {"a high half before a plain escape", R"(["\ud83d\u0041"])", R"(["\uFFFD\u0041"])"},
        {"two high halves then a low one", R"(["\ud800\ud83d\ude00"])", R"(["\uFFFD\ud83d\ude00"])"},
        {"a valid pair", R"(["\ud83d\ude00 \u00e9"])", std::nullopt},
        {"an escaped backslash before u", R"(["\\ud800 \\\\udc00"])", std::nullopt},
        {"an escaped backslash, then a lone half", R"(["\\\ud800"])", R"(["\\\uFFFD"])"},
        {"a lone high half at the end", R"(["x\ud800)", R"(["x\uFFFD)"},
        {"a cut escape at the end", R"(["x\ud8)", std::nullopt},
        {"no escapes", "{\"a\":1}", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto rewritten = json::replacingUnpairedSurrogateEscapes(row.in);
        EXPECT_EQ(rewritten, row.out);
        if (rewritten && rewritten->ends_with("]")) {
            // The parser takes what it refused before, as U+FFFD.
            EXPECT_THROW(json::parse(row.in), json::DecodingError);
            EXPECT_NE(json::parse(*rewritten)[0].get<std::string>().find("\uFFFD"), std::string::npos);
        }
    }
    EXPECT_EQ(json::parse(R"(["\ud83d\ude00"])")[0], "\U0001F600");
}

}  // namespace
}  // namespace nadrel
