#pragma once

#include "Nadrel/Localization/NadrelLanguage.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace nadrel {

/// A failure as the user sees it: localised title, message and optional
/// recovery suggestion, plus a short diagnostic code that is the same in
/// every language. The texts are fixed when the value is built; a later
/// change of language does not change it.
struct NadrelUserFacingError {
    enum class Kind : std::uint8_t {
        connection,
        serverSlow,
        unavailableAsset,
        playback,
        playbackConfiguration,
        unsupportedDelivery,
        artworkUnavailable,
        downloadIncomplete,
        downloadConflict,
        storageUnavailable,
        libraryRead,
        libraryCorrupt,
        librarySyncRepeatedPage,
        search,
        unknown,
    };
    static constexpr std::size_t kKindCount = 15;

    std::string title;
    std::string message;
    std::optional<std::string> recoverySuggestion;
    std::string diagnosticCode;

    /// An error with texts of the caller's own.
    NadrelUserFacingError(std::string titleText, std::string messageText,
                          std::optional<std::string> recoverySuggestionText, std::string code);

    /// The error of a kind in the shared localisation state's current
    /// language. Main thread only.
    explicit NadrelUserFacingError(Kind kind);

    /// The error of a kind in the given language.
    NadrelUserFacingError(Kind kind, NadrelLanguage language);

    /// The error of a failure: the texts of its kind (classify), and the
    /// failure's own code when it names one (ownDiagnosticCode). Main
    /// thread only.
    explicit NadrelUserFacingError(const std::exception_ptr& failure);

    /// The kind of any failure, by its concrete type and case; `unknown` for
    /// a type it does not know. Never fails, touches no shared state.
    static Kind classify(const std::exception& error) noexcept;
    /// As above for a failure carried across threads; `unknown` when empty
    /// or not a std::exception.
    static Kind classify(const std::exception_ptr& error) noexcept;
    /// The code of a failure whose case means more than its kind says: a
    /// sync stopped at a ceiling names which ("tooManyAlbums",
    /// "tooManyReplyBytes"), where its kind's code would name another
    /// failure. None for every other failure.
    static std::optional<std::string_view> ownDiagnosticCode(const std::exception_ptr& error) noexcept;

    friend bool operator==(const NadrelUserFacingError&, const NadrelUserFacingError&) = default;
};

/// The kind's case name, for log lines ("serverSlow", "artworkUnavailable").
std::string_view diagnosticCode(NadrelUserFacingError::Kind kind) noexcept;

}  // namespace nadrel
