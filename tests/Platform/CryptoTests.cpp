#include "Platform/Crypto/Digest.hpp"
#include "Platform/Crypto/Uuid.hpp"

#include <gtest/gtest.h>

namespace nadrel {
namespace {

TEST(Digest, KnownVectors) {
    EXPECT_EQ(crypto::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(crypto::md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(crypto::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    crypto::Sha256 incremental;
    incremental.update("a");
    incremental.update("bc");
    EXPECT_EQ(crypto::toHex(incremental.finish()), crypto::sha256Hex("abc"));
}

TEST(Uuid, ParsesAnyCaseAndPrintsUpperCase) {
    auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->toString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(lower->compactString(), "E621E1F8C36C495A93FC0C247A3E6E5F");
    EXPECT_EQ(Uuid::parse(lower->toString()), lower);
    for (const char* bad : {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "g621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                            "e621e1f8-c36c-495a-93fc-0c247a3e6e5", "e621e1f8-c36c+495a-93fc-0c247a3e6e5f"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Uuid::parse(bad));
    }
    const auto random = Uuid::random();
    EXPECT_EQ(random.bytes()[6] >> 4, 4);
    EXPECT_EQ(random.bytes()[8] & 0xc0, 0x80);
    EXPECT_NE(random, Uuid::random());
}

}  // namespace
}  // namespace nadrel
