/*
 * Exercises the URL helpers as plain text functions with no shared state. split cuts an address
 * into optional parts with the spelling unchanged, so text() can rebuild the input exactly, and
 * its result is empty when the text breaks a rule. percentDecode and parseIPv6 work on single
 * parts, and isAcceptedByTransport judges a whole address.
 */
#include "Platform/Url/Url.hpp"

#include <gtest/gtest.h>

namespace nadrel::url {
namespace {

TEST(Url, SplitsKeepingSpellingAndPutsBackTogether) {
    const auto parts = split("HTTPS://u:p@Host.Example:4533/a/%41/./b?x=1&y#frag");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->scheme, "HTTPS");
    EXPECT_EQ(parts->userInfo, "u:p");
    EXPECT_EQ(parts->host, "Host.Example");
    EXPECT_EQ(parts->port, "4533");
    EXPECT_EQ(parts->path, "/a/%41/./b");
    EXPECT_EQ(parts->query, "x=1&y");
    EXPECT_EQ(parts->fragment, "frag");
    EXPECT_EQ(parts->text(), "HTTPS://u:p@Host.Example:4533/a/%41/./b?x=1&y#frag");

    // The host keeps its brackets and its encoded zone mark; only percentDecode turns %25 into %.
    const auto literal = split("http://[fe80::1%25en0]:80");
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->host, "[fe80::1%25en0]");
    EXPECT_EQ(literal->hostWithoutBrackets(), "fe80::1%25en0");
    EXPECT_EQ(literal->path, "");

    // An unset optional never equals "", so these lines demand parts that are present but empty.
    const auto empty = split("https://h?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->query, "");
    EXPECT_EQ(empty->fragment, "");
    EXPECT_FALSE(split("https:host")->host);
}

TEST(Url, RefusesWhatCannotBeAnAddress) {
    for (const char* text : {"", "host", "1http://h", "ht tp://h", "https://h h", "https://h/\x01", "https://h/é",
                             "https://h:8a/", "https://[::1/", "https://h]/", "https://h/%4", "https://h/[x]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(split(text));
    }
}

TEST(Url, PercentDecodingAndIPv6) {
    EXPECT_EQ(percentDecode("fe80::1%25en0"), "fe80::1%en0");
    EXPECT_EQ(percentDecode("a%2Fb"), "a/b");
    EXPECT_FALSE(percentDecode("a%2"));
    EXPECT_FALSE(percentDecode("a%g0"));

    const auto loopback = parseIPv6("::1");
    ASSERT_TRUE(loopback);
    EXPECT_EQ((*loopback)[15], 1);
    EXPECT_TRUE(parseIPv6("::ffff:192.168.1.20"));
    EXPECT_FALSE(parseIPv6("[::1]"));
    EXPECT_FALSE(parseIPv6("fe80::1%en0"));
    // The explicit length carries the NUL and the x into the parser; reading it as a C string
    // would stop at a valid "::1".
    EXPECT_FALSE(parseIPv6(std::string_view("::1\0x", 5)));
    EXPECT_FALSE(parseIPv6("192.168.1.20"));
}

TEST(Url, TransportAcceptance) {
    EXPECT_TRUE(isAcceptedByTransport("https://music.example.org/nav"));
    // Ports are 16-bit, so 70000 is above the highest, 65535.
    EXPECT_FALSE(isAcceptedByTransport("https://music.example.org:70000/"));
    EXPECT_FALSE(isAcceptedByTransport("not an address"));
}

}  // namespace
}  // namespace nadrel::url
