/*
 * Describes a PCM source along two independent axes, the way its bytes arrive and the way it can
 * seek, each with its own query. The presets are fixed pairings of the two, and the tables at the
 * end hold the texts of both enumerations.
 */
#pragma once

#include "Platform/Json/EnumText.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sorvan {

/// How a PCM source's bytes arrive and how far it can seek.
struct SVCorePCMSourceTransport {
    enum class Kind { localFile, remoteRandomAccess, remoteSequential };
    /// full: any position can be read directly; restart: a new position
    /// restarts the stream from that time; unavailable: no seeking.
    enum class SeekCapability { full, restart, unavailable };

    // These defaults match the localFile preset, so a default-constructed transport compares equal
    // to it.
    Kind kind = Kind::localFile;
    SeekCapability seekCapability = SeekCapability::full;
    // Empty in the presets. It counts in the comparison, so a copy of a preset that is given a
    // value no longer equals that preset.
    std::optional<std::uint64_t> sourceGeneration;

    // Only declared here: the struct is still incomplete inside its own body, so its constants are
    // defined in the source file.
    static const SVCorePCMSourceTransport localFile;
    static const SVCorePCMSourceTransport remoteRange;
    static const SVCorePCMSourceTransport serverOffsetStream;

    bool isRemote() const noexcept { return kind != Kind::localFile; }
    // False for restart as well as for unavailable, so a false answer does not mean that seeking
    // is impossible.
    bool canSeekInsideSource() const noexcept { return seekCapability == SeekCapability::full; }
    /// "transport=remoteRandomAccess seek=full".
    std::string diagnosticSummary() const;

    bool operator==(const SVCorePCMSourceTransport&) const = default;
};

}  // namespace sorvan

// Placed after the struct because a nested enumeration can be named only once the struct is
// defined. A new enumerator needs its own pair.
template <>
struct nadrel::EnumText<sorvan::SVCorePCMSourceTransport::Kind> {
    static constexpr std::array cases{
        std::pair{sorvan::SVCorePCMSourceTransport::Kind::localFile, std::string_view("localFile")},
        std::pair{sorvan::SVCorePCMSourceTransport::Kind::remoteRandomAccess, std::string_view("remoteRandomAccess")},
        std::pair{sorvan::SVCorePCMSourceTransport::Kind::remoteSequential, std::string_view("remoteSequential")},
    };
};

template <>
struct nadrel::EnumText<sorvan::SVCorePCMSourceTransport::SeekCapability> {
    static constexpr std::array cases{
        std::pair{sorvan::SVCorePCMSourceTransport::SeekCapability::full, std::string_view("full")},
        std::pair{sorvan::SVCorePCMSourceTransport::SeekCapability::restart, std::string_view("restart")},
        std::pair{sorvan::SVCorePCMSourceTransport::SeekCapability::unavailable, std::string_view("unavailable")},
    };
};
