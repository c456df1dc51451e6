#include "Platform/Crypto/Base64.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/Crypto/Ed25519.hpp"

#include <gtest/gtest.h>

namespace nadrel::crypto {
namespace {

TEST(CryptoBase64, RoundTripAndStrictDecoding) {
    for (std::string_view text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
        const auto encoded = base64Encode(bytesOf(text));
        const auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
    }
    EXPECT_EQ(base64Encode(bytesOf("foobar")), "Zm9vYmFy");
    for (std::string_view bad : {"Zm9", "Zm9v YmFy", "Zm=v", "Zm9v\n", "Zm9-", "====", "Zh==", "Zm9vYg=a"}) {
        EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
    }
}

TEST(CryptoEd25519, SignsAndVerifiesAndRejectsTampering) {
    const auto pair = ed25519Generate();
    const std::string message = "<updates/>";
    const auto signature = ed25519Sign(pair.seed, bytesOf(message));
    EXPECT_TRUE(ed25519Verify(pair.publicKey, bytesOf(message), signature));
    EXPECT_FALSE(ed25519Verify(pair.publicKey, bytesOf("<updates />"), signature));
    auto flipped = signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(ed25519Verify(pair.publicKey, bytesOf(message), flipped));
    EXPECT_FALSE(ed25519Verify(ed25519Generate().publicKey, bytesOf(message), signature));
    EXPECT_FALSE(ed25519Verify(pair.publicKey, bytesOf(message), std::span(signature).first(63)));
    // RFC 8032 test 1: the empty message.
    const auto seed = base64Decode("nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=");
    const auto publicKey = base64Decode("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    ASSERT_TRUE(seed && publicKey);
    Ed25519Seed seedBytes{};
    Ed25519PublicKey keyBytes{};
    std::copy(seed->begin(), seed->end(), seedBytes.begin());
    std::copy(publicKey->begin(), publicKey->end(), keyBytes.begin());
    const auto known = ed25519Sign(seedBytes, {});
    EXPECT_EQ(toHex(known).substr(0, 16), "e5564300c360ac72");
    EXPECT_TRUE(ed25519Verify(keyBytes, {}, known));
}

}  // namespace
}  // namespace nadrel::crypto
