#include "Nadrel/Server/NavidromeError.hpp"
#include "Nadrel/Server/ServerAddressRules.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

using Case = NavidromeError::Case;

std::optional<Case> failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const NavidromeError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(ServerAddressRules, NormalisesTypedAddresses) {
    struct Row {
        const char* name;
        const char* typed;
        const char* expected;
    };
    const Row rows[] = {
        {"spaces and /rest/", "  https://music.example.org/rest/ \n", "https://music.example.org"},
        {"rest in capitals under a prefix", "https://music.example.org/navidrome/REST", "https://music.example.org/navidrome"},
        {"rest not last", "https://music.example.org/rest/x", "https://music.example.org/rest/x"},
        {"trailing slash kept", "https://music.example.org/navidrome/", "https://music.example.org/navidrome/"},
        {"no path", "https://music.example.org", "https://music.example.org"},
        {"query and fragment dropped", "https://music.example.org:4533/nav?u=x&t=y#top", "https://music.example.org:4533/nav"},
        {"scheme kept as typed", "HTTPS://Music.Example.org/", "HTTPS://Music.Example.org/"},
        {"IPv6 literal with zone", "http://[fe80::1%25en0]:4533/rest", "http://[fe80::1%25en0]:4533"},
        {"Unicode no-break space", "\u00A0https://music.example.org/\u3000", "https://music.example.org/"},
        {"every trailing rest", "https://music.example.org/nav/rest/REST/rest", "https://music.example.org/nav"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(normalizeServerURL(row.typed), row.expected);
        // Reconnecting with the address as shown names the same server.
        EXPECT_EQ(normalizeServerURL(row.expected), row.expected);
    }
}

TEST(ServerAddressRules, RefusesUnusableAddresses) {
    const char* rows[] = {
        "ftp://music.example.org/",       // not a web scheme
        "music.example.org",              // no scheme
        "192.168.1.20:4533",              // a port is not a scheme
        "http://",                        // no host
        "http:///rest",                   // empty host
        "http:/music.example.org/",       // no authority
        "https://music example.org/",     // space inside
        "https://music.example.org:99999/",  // port the transport refuses
        "https://[fe80::1/",              // unclosed literal
        "https://music.example.org/%zz",  // broken escape
        "",
        "   ",
        // User information would put the password into the identifier and
        // everything keyed by it.
        "https://user:secret@music.example.org/",
        "https://user@music.example.org/",
        "https://@music.example.org/",
        // An empty port would read differently on a second pass.
        "https://music.example.org:/",
        "https://music.example.org:",
        "https://a::/",
        "https://[::1]:/",
        "https://a:b:4533/",
    };
    for (const char* typed : rows) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(failureOf([&] { normalizeServerURL(typed); }), Case::invalidServerURL);
    }
}

TEST(ServerAddressRules, PublicAddressIsOptionalAndHttpsOnly) {
    EXPECT_EQ(normalizePublicServerURL(std::nullopt), std::nullopt);
    EXPECT_EQ(normalizePublicServerURL(std::string(" \t\n")), std::nullopt);
    EXPECT_EQ(normalizePublicServerURL(std::string(" https://music.example.org/rest ")), "https://music.example.org");
    EXPECT_EQ(failureOf([] { normalizePublicServerURL(std::string("http://music.example.org")); }),
              Case::insecureServerURL);
    EXPECT_EQ(failureOf([] { normalizePublicServerURL(std::string("http://192.168.1.20")); }),
              Case::insecureServerURL);
    EXPECT_EQ(failureOf([] { normalizePublicServerURL(std::string("ftp://music.example.org")); }),
              Case::invalidServerURL);
}

TEST(ServerAddressRules, LocalIpLiterals) {
    struct Row {
        const char* host;
        bool local;
    };
    const Row rows[] = {
        {"192.168.1.20", true},       {"10.0.0.1", true},          {"127.0.0.1", true},
        {"169.254.3.4", true},        {"172.16.0.1", true},        {"172.31.255.255", true},
        {"172.32.0.1", false},        {"172.15.0.1", false},       {"169.253.0.1", false},
        {"0.0.0.0", false},           {"8.8.8.8", false},          {"10..0.1", false},
        {"10.0.0", false},            {"10.0.0.1.5", false},       {"10.0.0.256", false},
        {"192.168.1.20.example.org", false}, {"localhost", false}, {"nas.local", false},
        {"[fe80::1%25en0]", true},    {"[FE80::1%25en0]", true},   {"fe80::1%en0", true},
        {"[febf::1]", true},          {"[fec0::1]", false},        {"[fd12:3456::1]", true},
        {"[fc00::]", true},           {"[::1]", true},             {"[::]", false},
        {"[2001:db8::1]", false},     {"[::ffff:192.168.1.20]", false}, {"[fe80::1%zz]", true},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(isExplicitLocalAddress(std::string(row.host)), row.local);
    }
    EXPECT_FALSE(isExplicitLocalAddress(std::nullopt));
}

TEST(ServerAddressRules, TransportRule) {
    struct Row {
        const char* name;
        const char* base;
        std::optional<std::string> publicBase;
        std::optional<Case> failure;
    };
    const Row rows[] = {
        {"http to a private literal", "http://192.168.1.20", std::nullopt, std::nullopt},
        {"http with a port", "http://192.168.1.20:4533/nav", std::nullopt, std::nullopt},
        {"http to link-local IPv6 with zone", "http://[fe80::1%25en0]:4533", std::nullopt, std::nullopt},
        {"http to unique local IPv6", "HTTP://[fd12:3456::1]/", std::nullopt, std::nullopt},
        {"http to a name", "http://music.example.org", std::nullopt, Case::insecureServerURL},
        {"http to localhost", "http://localhost:4533", std::nullopt, Case::insecureServerURL},
        {"http to a dotted name", "http://192.168.1.20.nip.io", std::nullopt, Case::insecureServerURL},
        {"http to 172.32", "http://172.32.0.1", std::nullopt, Case::insecureServerURL},
        {"http to a mapped IPv4", "http://[::ffff:192.168.1.20]", std::nullopt, Case::insecureServerURL},
        {"http to a documentation IPv6", "http://[2001:db8::1]", std::nullopt, Case::insecureServerURL},
        {"unreadable http address", "http://music example", std::nullopt, Case::insecureServerURL},
        {"https to any host", "https://music.example.org", std::nullopt, std::nullopt},
        {"https public", "http://10.0.0.5", std::string("https://music.example.org"), std::nullopt},
        {"http public", "https://music.example.org", std::string("http://music.example.org"), Case::insecureServerURL},
        {"http public to a local literal", "http://10.0.0.5", std::string("http://10.0.0.6"), Case::insecureServerURL},
        {"user information in the base", "https://u:pw@music.example.org", std::nullopt, Case::invalidServerURL},
        {"user information in the public", "https://music.example.org", std::string("https://u:pw@example.org"),
         Case::invalidServerURL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NadrelServer server{"id", row.base, "user", "host", row.publicBase};
        EXPECT_EQ(failureOf([&] { checkServerTransportSecurity(server); }), row.failure);
    }
}

TEST(ServerAddressRules, LocalIPv6Ranges) {
    std::array<std::uint8_t, 16> address{};
    EXPECT_FALSE(isLocalIPv6Address(address));
    address[15] = 1;
    EXPECT_TRUE(isLocalIPv6Address(address));
    address[0] = 0xFE;
    address[1] = 0xC0;
    EXPECT_FALSE(isLocalIPv6Address(address));
    address[1] = 0x80;
    EXPECT_TRUE(isLocalIPv6Address(address));
}

}  // namespace
}  // namespace nadrel
