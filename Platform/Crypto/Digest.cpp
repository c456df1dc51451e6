#include "Platform/Crypto/Digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace nadrel::crypto {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* type, std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, type, nullptr) != 1 || length != N) {
        throw std::runtime_error("OpenSSL digest failed");
    }
    return out;
}

// OpenSSL 3 looks the provider's implementation up again on every call
// that names a digest by its built-in handle, which costs about as much as
// hashing a short text; identifiers derived by hashing (tens of thousands
// per knowledge generation) paid it each time. Fetched once, the
// implementation is shared by every thread for the life of the process.
const EVP_MD* fetched(const char* name, const EVP_MD* builtIn) {
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    return md != nullptr ? md : builtIn;
}

}  // namespace

Md5Digest md5(std::span<const std::uint8_t> bytes) {
    static const EVP_MD* const type = fetched("MD5", EVP_md5());
    return digest<16>(type, bytes);
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    static const EVP_MD* const type = fetched("SHA256", EVP_sha256());
    return digest<32>(type, bytes);
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
        throw std::runtime_error("OpenSSL SHA-256 init failed");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("OpenSSL SHA-256 update failed");
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), out.data(), &length) != 1 || length != out.size()) {
        throw std::runtime_error("OpenSSL SHA-256 final failed");
    }
    return out;
}

}  // namespace nadrel::crypto
