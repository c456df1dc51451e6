#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nadrel::audio {

// Parsers of the kernel's ALSA texts under /proc/asound. They accept any
// bytes: lines that do not have the expected shape are skipped, numbers out
// of range make their line (or file) unusable, and names that are not UTF-8
// have their ill-formed bytes replaced by U+FFFD. None throws but
// std::bad_alloc.

/// One card of /proc/asound/cards: " 0 [PCH            ]: HDA-Intel - HDA Intel PCH"
/// followed by an indented long-name line.
struct AlsaCardEntry {
    int index = -1;
    std::string id;  ///< the stable card identifier ("PCH"), trimmed
    std::string driver;
    std::string shortName;
    std::string longName;
    bool operator==(const AlsaCardEntry&) const = default;
};

/// One PCM device of /proc/asound/pcm: "00-03: HDMI 0 : HDMI 0 : playback 1 : capture 1".
struct AlsaPcmEntry {
    int card = -1;
    int device = -1;
    std::string id;
    std::string name;
    std::uint32_t playbackSubstreams = 0;
    std::uint32_t captureSubstreams = 0;
    bool operator==(const AlsaPcmEntry&) const = default;
};

/// A substream's status file: "closed", or "state: RUNNING" with "owner_pid".
struct AlsaSubstreamStatus {
    bool open = false;
    std::string state;                 ///< "RUNNING", "PREPARED", ... when open
    std::optional<std::int32_t> ownerPid;
    bool operator==(const AlsaSubstreamStatus&) const = default;
};

/// A substream's hw_params file while set up.
struct AlsaHwParams {
    std::string format;  ///< "S32_LE"
    std::uint32_t channels = 0;
    double rate = 0;
    bool operator==(const AlsaHwParams&) const = default;
};

std::vector<AlsaCardEntry> parseAlsaCards(std::string_view text);
std::vector<AlsaPcmEntry> parseAlsaPcms(std::string_view text);
/// None when the text has neither shape.
std::optional<AlsaSubstreamStatus> parseAlsaSubstreamStatus(std::string_view text);
/// None for "closed", "no setup" and texts without a usable rate.
std::optional<AlsaHwParams> parseAlsaHwParams(std::string_view text);

/// Significant bits of an ALSA format name ("S24_3LE" gives 24); 0 when unknown.
std::uint32_t alsaFormatBits(std::string_view format);

/// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);

}  // namespace nadrel::audio
