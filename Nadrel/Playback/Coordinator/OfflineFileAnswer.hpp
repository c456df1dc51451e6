#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace nadrel {

/// The owner's answer to "is there a local file for this track": the file,
/// none (the track streams), or a copy that exists but cannot be played
/// (a DSD download whose PCM rendering failed), which fails the track with
/// its cause instead of streaming it.
struct OfflineFileAnswer {
    /// A file to play, or none.
    OfflineFileAnswer(std::optional<std::filesystem::path> found = std::nullopt)  // NOLINT(google-explicit-constructor)
        : file(std::move(found)) {}

    /// The copy exists but cannot be played, for `cause`.
    static OfflineFileAnswer unplayable(std::string cause) {
        OfflineFileAnswer answer;
        answer.failure = std::move(cause);
        return answer;
    }

    std::optional<std::filesystem::path> file;
    /// Set only for an unplayable copy: why it cannot be played.
    std::optional<std::string> failure;
};

}  // namespace nadrel
