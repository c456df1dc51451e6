/*
 * Turns the kernel's ALSA texts into plain structs and does no file access itself; callers pass
 * the text in. The parsers for whole files walk it through one line helper, split each line at
 * fixed separators, trim the pieces and read numbers strictly, so digits with stray characters
 * count as no number. Names and other strings pass through the UTF-8 repair before they are
 * stored. The parsers share no state, so they need no order of calls.
 */
#include "Platform/Audio/AlsaProcFiles.hpp"

#include <charconv>

namespace nadrel::audio {

namespace {

// The result is a view into the same characters, so it must not outlive the text passed in. A
// carriage return is stripped only at the back, and text made of blanks alone gives an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Lines are passed without their newline. A newline at the very end adds no extra line: "a\n"
// gives one call, "a\n\nb" gives three, the middle one with an empty view, so callbacks must cope
// with empty lines.
template <typename Callback>
void forEachLine(std::string_view text, Callback&& callback) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        callback(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// Accepts the text only when the number uses all of it: "12a", an empty text and a value too large
// for T give none. Leading zeros are fine, so "03" gives 3. A minus sign is taken only for signed
// T, which is why callers that read an int check for negatives themselves.
template <typename T>
std::optional<T> number(std::string_view text) {
    text = trim(text);
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Works through the bytes one sequence at a time: the lead byte sets the expected length, the
// following bytes are checked, and then either the whole sequence is copied or a replacement is
// written. Length stays 0 for a byte that cannot start a sequence.
std::string validUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t length = 0;
        // Range allowed for the second byte only. Narrowing it after certain lead bytes shuts out
        // overlong forms, surrogates and code points above U+10FFFF; later bytes use the full 80
        // to BF.
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80) length = 1;
        else if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        // Check the continuation bytes; a broken sequence is replaced by one
        // U+FFFD per maximal valid prefix, as the Unicode standard recommends.
        std::size_t good = length == 0 ? 0 : 1;
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= n) break;
            const unsigned char b = p[i + k];
            const unsigned char lo = k == 1 ? low : 0x80;
            const unsigned char hi = k == 1 ? high : 0xBF;
            if (b < lo || b > hi) break;
            ++good;
        }
        if (length != 0 && good == length) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips at least one byte, so the loop ends on any input. For E2 82 41, good is 2: the
            // first two bytes become one U+FFFD and 41 is then read as the letter A.
            i += good == 0 ? 1 : good;
        }
    }
    return out;
}

std::vector<AlsaCardEntry> parseAlsaCards(std::string_view text) {
    std::vector<AlsaCardEntry> cards;
    // The card whose long-name line is still awaited, or null.
    AlsaCardEntry* last = nullptr;
    forEachLine(text, [&](std::string_view line) {
        const auto open = line.find('[');
        const auto close = line.find("]: ");
        if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
            // Cleared before any check can reject the header, so the indented line after a
            // rejected card is not given to the card before it. It also means no pointer into the
            // vector is kept across push_back, which may move the elements.
            last = nullptr;
            const auto index = number<int>(line.substr(0, open));
            const auto id = trim(line.substr(open + 1, close - open - 1));
            if (!index || *index < 0 || id.empty()) return;
            AlsaCardEntry card;
            card.index = *index;
            card.id = validUtf8(id);
            const auto rest = line.substr(close + 3);
            // The blanks are part of the separator: "HDA-Intel - HDA Intel PCH" splits into
            // "HDA-Intel" and "HDA Intel PCH". Without it the whole rest becomes the driver.
            const auto dash = rest.find(" - ");
            card.driver = validUtf8(trim(rest.substr(0, dash)));
            card.shortName = dash == std::string_view::npos ? std::string() : validUtf8(trim(rest.substr(dash + 3)));
            cards.push_back(std::move(card));
            last = &cards.back();
        } else if (last && !trim(line).empty() && (line.front() == ' ' || line.front() == '\t')) {
            last->longName = validUtf8(trim(line));
            // Only the first indented line after a header counts as its long name.
            last = nullptr;
        }
    });
    return cards;
}

std::vector<AlsaPcmEntry> parseAlsaPcms(std::string_view text) {
    std::vector<AlsaPcmEntry> pcms;
    forEachLine(text, [&](std::string_view line) {
        // "CC-DD: id : name : playback N : capture N"; the id and name may
        // hold " : " themselves, so the counts are taken from the end.
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) return;
        const auto address = line.substr(0, colon);
        const auto dash = address.find('-');
        if (dash == std::string_view::npos) return;
        const auto card = number<int>(address.substr(0, dash));
        const auto device = number<int>(address.substr(dash + 1));
        if (!card || !device || *card < 0 || *device < 0) return;
        AlsaPcmEntry entry;
        entry.card = *card;
        entry.device = *device;
        std::string_view rest = line.substr(colon + 2);
        // Takes items off the end while they are valid counts. From "HDMI 0 : HDMI 0 : playback 1
        // : capture 1" it removes the capture and playback items and stops at "HDMI 0". A
        // direction that is not listed keeps its count of 0.
        for (;;) {
            const auto separator = rest.rfind(" : ");
            if (separator == std::string_view::npos) break;
            const auto item = trim(rest.substr(separator + 3));
            std::optional<std::uint32_t> count;
            if (startsWith(item, "playback ")) {
                count = number<std::uint32_t>(item.substr(9));
                if (count) entry.playbackSubstreams = *count;
            } else if (startsWith(item, "capture ")) {
                count = number<std::uint32_t>(item.substr(8));
                if (count) entry.captureSubstreams = *count;
            }
            if (!count) break;
            rest = rest.substr(0, separator);
        }
        // With the counts gone, the first separator divides id from name, so further separators
        // stay in the name. A lone item serves as both.
        const auto split = rest.find(" : ");
        entry.id = validUtf8(trim(rest.substr(0, split)));
        entry.name = split == std::string_view::npos ? entry.id : validUtf8(trim(rest.substr(split + 3)));
        pcms.push_back(std::move(entry));
    });
    return pcms;
}

std::optional<AlsaSubstreamStatus> parseAlsaSubstreamStatus(std::string_view text) {
    // A closed substream is a valid answer with open false, unlike none, which means the text
    // could not be understood.
    if (trim(text.substr(0, text.find('\n'))) == "closed") return AlsaSubstreamStatus{};
    AlsaSubstreamStatus status;
    bool sawState = false;
    forEachLine(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const auto key = trim(line.substr(0, colon));
        const auto value = trim(line.substr(colon + 1));
        if (key == "state") {
            status.state = validUtf8(value);
            sawState = !value.empty();
        } else if (key == "owner_pid") {
            // An unreadable pid only leaves the owner empty; the status itself stays usable.
            status.ownerPid = number<std::int32_t>(value);
        }
    });
    if (!sawState) return std::nullopt;
    status.open = true;
    return status;
}

std::optional<AlsaHwParams> parseAlsaHwParams(std::string_view text) {
    AlsaHwParams params;
    bool sawRate = false;
    forEachLine(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const auto key = trim(line.substr(0, colon));
        auto value = trim(line.substr(colon + 1));
        if (key == "format") {
            params.format = validUtf8(value);
        } else if (key == "channels") {
            // Unreadable channels become 0 and do not reject the text; only the rate is required.
            params.channels = number<std::uint32_t>(value).value_or(0);
        } else if (key == "rate") {
            // "44100 (44100/1)": the whole part, then the exact fraction.
            const auto open = value.find('(');
            const auto slash = value.find('/');
            const auto close = value.find(')');
            std::optional<double> rate;
            if (open != std::string_view::npos && slash != std::string_view::npos && close != std::string_view::npos &&
                open < slash && slash < close) {
                const auto num = number<std::uint64_t>(value.substr(open + 1, slash - open - 1));
                const auto den = number<std::uint64_t>(value.substr(slash + 1, close - slash - 1));
                // The fraction keeps rates that are not whole numbers. Once the parentheses are
                // there, the whole part is not used as a substitute, so a zero denominator leaves
                // no rate.
                if (num && den && *den != 0) rate = static_cast<double>(*num) / static_cast<double>(*den);
            } else {
                if (const auto whole = number<std::uint32_t>(value)) rate = *whole;
            }
            if (rate && *rate > 0) {
                params.rate = *rate;
                sawRate = true;
            }
        }
    });
    if (!sawRate) return std::nullopt;
    return params;
}

// Counts significant bits, not storage: S24_LE occupies four bytes per sample and S24_3LE three,
// yet both give 24. Names must match exactly, including case.
std::uint32_t alsaFormatBits(std::string_view format) {
    if (format == "S16_LE" || format == "S16_BE") return 16;
    if (format == "S24_LE" || format == "S24_BE" || format == "S24_3LE" || format == "S24_3BE") return 24;
    if (format == "S32_LE" || format == "S32_BE" || format == "FLOAT_LE" || format == "FLOAT_BE") return 32;
    if (format == "S20_3LE" || format == "S20_LE") return 20;
    if (format == "U8" || format == "S8") return 8;
    return 0;
}

}  // namespace nadrel::audio
