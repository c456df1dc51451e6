#include "Nadrel/Errors/NadrelUserFacingError.hpp"

#include "Nadrel/Localization/NadrelLocalizationState.hpp"

#include <array>

namespace nadrel {
namespace {

using Kind = NadrelUserFacingError::Kind;

struct KindTexts {
    std::string_view kindName;
    NadrelText title;
    NadrelText message;
    std::optional<NadrelText> recovery;
    /// The code the built error carries; artwork uses a shorter word than
    /// its kind's name.
    std::string_view errorCode;
};

constexpr std::array<KindTexts, NadrelUserFacingError::kKindCount> kKinds = {{
    {"connection", NadrelText::errorConnectionTitle, NadrelText::errorServerMessage,
     NadrelText::errorConnectionRecovery, "connection"},
    {"serverSlow", NadrelText::errorServerSlowTitle, NadrelText::errorServerSlowMessage,
     NadrelText::errorServerSlowRecovery, "serverSlow"},
    {"unavailableAsset", NadrelText::errorConnectionTitle, NadrelText::errorServerMessage,
     NadrelText::errorConnectionRecovery, "unavailableAsset"},
    {"playback", NadrelText::errorPlaybackTitle, NadrelText::errorPlaybackMessage,
     NadrelText::errorPlaybackRecovery, "playback"},
    {"playbackConfiguration", NadrelText::errorPlaybackTitle, NadrelText::errorPlaybackMessage,
     NadrelText::errorPlaybackRecovery, "playbackConfiguration"},
    {"unsupportedDelivery", NadrelText::errorPlaybackTitle, NadrelText::errorPlaybackMessage,
     NadrelText::errorPlaybackRecovery, "unsupportedDelivery"},
    {"artworkUnavailable", NadrelText::errorPlaybackTitle, NadrelText::errorServerMessage,
     NadrelText::errorConnectionRecovery, "artwork"},
    {"downloadIncomplete", NadrelText::errorDownloadTitle, NadrelText::errorDownloadMessage,
     NadrelText::errorDownloadRecovery, "downloadIncomplete"},
    {"downloadConflict", NadrelText::errorDownloadTitle, NadrelText::errorDownloadMessage,
     NadrelText::errorDownloadRecovery, "downloadConflict"},
    {"storageUnavailable", NadrelText::errorStorageTitle, NadrelText::errorStorageMessage,
     NadrelText::errorStorageRecovery, "storageUnavailable"},
    {"libraryRead", NadrelText::errorLibraryTitle, NadrelText::errorLibraryMessage,
     NadrelText::errorLibraryRecovery, "libraryRead"},
    {"libraryCorrupt", NadrelText::errorLibraryTitle, NadrelText::errorLibraryMessage,
     NadrelText::errorLibraryRecovery, "libraryCorrupt"},
    {"librarySyncRepeatedPage", NadrelText::errorLibraryTitle, NadrelText::errorLibraryMessage,
     NadrelText::errorLibraryRecovery, "librarySyncRepeatedPage"},
    {"search", NadrelText::searchFailed, NadrelText::errorLibraryMessage, NadrelText::errorLibraryRecovery,
     "search"},
    {"unknown", NadrelText::errorGenericTitle, NadrelText::errorGenericMessage, std::nullopt, "unknown"},
}};

const KindTexts& textsOf(Kind kind) noexcept {
    const auto index = static_cast<std::size_t>(kind);
    return kKinds[index < kKinds.size() ? index : static_cast<std::size_t>(Kind::unknown)];
}

}  // namespace

NadrelUserFacingError::NadrelUserFacingError(std::string titleText, std::string messageText,
                                             std::optional<std::string> recoverySuggestionText, std::string code)
    : title(std::move(titleText)),
      message(std::move(messageText)),
      recoverySuggestion(std::move(recoverySuggestionText)),
      diagnosticCode(std::move(code)) {}

NadrelUserFacingError::NadrelUserFacingError(Kind kind)
    : NadrelUserFacingError(kind, NadrelLocalizationState::shared().language()) {}

NadrelUserFacingError::NadrelUserFacingError(Kind kind, NadrelLanguage language) {
    const auto& texts = textsOf(kind);
    title = std::string(language.text(texts.title));
    message = std::string(language.text(texts.message));
    if (texts.recovery) recoverySuggestion = std::string(language.text(*texts.recovery));
    diagnosticCode = std::string(texts.errorCode);
}

NadrelUserFacingError::NadrelUserFacingError(const std::exception_ptr& failure)
    : NadrelUserFacingError(classify(failure)) {
    if (const auto code = ownDiagnosticCode(failure)) diagnosticCode = std::string(*code);
}

std::string_view diagnosticCode(NadrelUserFacingError::Kind kind) noexcept { return textsOf(kind).kindName; }

}  // namespace nadrel
