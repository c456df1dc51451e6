#include "Platform/Text/GraphemeClusters.hpp"

#include "Platform/Text/UnicodeText.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>
#include <new>

namespace nadrel::text {
namespace {

// Creating a break iterator loads its rules; one per thread is reused.
icu::BreakIterator& characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) throw std::bad_alloc();
        return created;
    }();
    return *iterator;
}

// Runs `visit(begin, end)` for each cluster, in byte offsets of the input.
template <typename Visit>
void forEachCluster(std::string_view utf8, Visit&& visit) {
    if (utf8.empty()) return;
    if (isAscii(utf8)) {
        // Among ASCII characters the only cluster longer than one byte is
        // CR LF (UAX #29 rule GB3).
        std::size_t begin = 0;
        while (begin < utf8.size()) {
            const std::size_t length = (utf8[begin] == '\r' && begin + 1 < utf8.size() && utf8[begin + 1] == '\n') ? 2 : 1;
            if (!visit(begin, begin + length)) return;
            begin += length;
        }
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    // A UTF-8 UText reports native indices as byte offsets into the input.
    UText* raw = utext_openUTF8(nullptr, utf8.data(), static_cast<std::int64_t>(utf8.size()), &status);
    std::unique_ptr<UText, decltype(&utext_close)> utext(raw, &utext_close);
    if (U_FAILURE(status)) throw std::bad_alloc();
    icu::BreakIterator& iterator = characterIterator();
    iterator.setText(utext.get(), status);
    if (U_FAILURE(status)) throw std::bad_alloc();
    std::int32_t begin = iterator.first();
    for (std::int32_t end = iterator.next(); end != icu::BreakIterator::DONE; begin = end, end = iterator.next()) {
        if (!visit(static_cast<std::size_t>(begin), static_cast<std::size_t>(end))) break;
    }
    // Detach the iterator from the caller's bytes before they go away.
    iterator.setText(icu::UnicodeString());
}

}  // namespace

std::size_t GraphemeClusters::firstLength(std::string_view utf8) {
    std::size_t length = 0;
    forEachCluster(utf8, [&](std::size_t begin, std::size_t end) {
        length = end - begin;
        return false;
    });
    return length;
}

std::vector<std::string_view> GraphemeClusters::split(std::string_view utf8) {
    std::vector<std::string_view> clusters;
    forEachCluster(utf8, [&](std::size_t begin, std::size_t end) {
        clusters.push_back(utf8.substr(begin, end - begin));
        return true;
    });
    return clusters;
}

std::size_t GraphemeClusters::prefixLength(std::string_view utf8, std::size_t clusters) {
    std::size_t length = 0;
    std::size_t seen = 0;
    if (clusters == 0) return 0;
    forEachCluster(utf8, [&](std::size_t, std::size_t end) {
        length = end;
        return ++seen < clusters;
    });
    return length;
}

std::size_t GraphemeClusters::count(std::string_view utf8) {
    std::size_t clusters = 0;
    forEachCluster(utf8, [&](std::size_t, std::size_t) {
        ++clusters;
        return true;
    });
    return clusters;
}

}  // namespace nadrel::text
