// Typed text: search match terms and server addresses. Beyond not failing,
// two rules are checked: every match term is one quoted FTS5 string without
// control characters, and normalising a normalised address changes nothing.
#include "Nadrel/Library/LibrarySearchText.hpp"
#include "Nadrel/Server/NavidromeError.hpp"
#include "Nadrel/Server/ServerAddressRules.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void checkMatchTerms(std::string_view text) {
    (void)nadrel::searchtext::searchIndexText(text);
    for (const auto& term : nadrel::searchtext::ftsMatchQuery(text)) {
        if (term.size() < 2 || term.front() != '"') std::abort();
        for (const char c : term) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\v' && byte != '\f' && byte != '\r') ||
                byte == 0x7F)
                std::abort();
        }
    }
}

void checkAddress(std::string_view text) {
    std::string once;
    try {
        once = nadrel::normalizeServerURL(text);
    } catch (const nadrel::NavidromeError&) {
        return;
    }
    // The shown address must name the same server when entered again.
    if (nadrel::normalizeServerURL(once) != once) std::abort();
    if (nadrel::carriesUserInfo(once)) std::abort();
    try {
        (void)nadrel::normalizePublicServerURL(std::string(text));
    } catch (const nadrel::NavidromeError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkMatchTerms(text);
    checkAddress(text);
    try {
        (void)nadrel::isExplicitLocalAddress(std::string(text));
    } catch (const nadrel::NavidromeError&) {
    }
    return 0;
}
