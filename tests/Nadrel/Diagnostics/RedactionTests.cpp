#include "Nadrel/Diagnostics/Redaction.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

struct RedactionCase {
    const char* name;
    const char* input;
    const char* expected;
};

TEST(Redaction, Table) {
    const RedactionCase cases[] = {
        {"query keeps names and other parameters",
         "GET https://h/rest/ping.view?u=alice&t=0123abcd&s=9f8e&v=1.16.1&c=Nadrel&f=json",
         "GET https://h/rest/ping.view?u=<redacted>&t=<redacted>&s=<redacted>&v=1.16.1&c=Nadrel&f=json"},
        {"colon and blank after password", "password: hunter2 next", "password=<redacted> next"},
        {"authorization with bearer", "Authorization: Bearer abc.def-123", "Authorization=<redacted> <redacted>"},
        {"capital key keeps its case, blanks vanish", "TOKEN = abc", "TOKEN=<redacted>"},
        {"capital bearer", "BEARER xyz~+/=", "Bearer <redacted>"},
        {"key as end of longer word", "format=json&list=1&menu=2", "format=json&list=1&menu=2"},
        {"plural of token", "tokens=abc", "tokens=abc"},
        {"cookie list hides only first pair", "cookie: a=1; theme=dark", "cookie=<redacted>; theme=dark"},
        {"cookie pair whose name is a key word", "Cookie: sid=1; s=2", "Cookie=<redacted>; s=<redacted>"},
        {"separator without value at end", "token=", "token="},
        {"separator directly followed by ampersand", "t=&s=1", "t=&s=<redacted>"},
        {"session key wins over s", "sessionKey=abc123", "sessionKey=<redacted>"},
        {"sk", "sk=zzz,other", "sk=<redacted>,other"},
        {"authtoken", "authToken=xyz", "authToken=<redacted>"},
        {"empty", "", ""},
        {"value ends at comma", "u=bob,v=2", "u=<redacted>,v=2"},
        {"word boundary after non-ASCII letter", "éu=bob", "éu=bob"},
        {"boundary after punctuation", "(u=bob)", "(u=<redacted>"},
        {"bearer needs white space", "bearer:abc", "bearer:abc"},
        {"bearer inside a word", "xbearer abc", "xbearer abc"},
        {"non-breaking space ends a value", "t=ab\xC2\xA0rest", "t=<redacted>\xC2\xA0rest"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(redactSecrets(row.input), row.expected);
    }
}

}  // namespace
}  // namespace nadrel
