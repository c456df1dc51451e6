// The one place that knows which component error means what to the user.
// Types are tested in a fixed order and the first that matches decides;
// within a type the case decides. A type not listed here is `unknown`.

#include "Nadrel/Errors/NadrelUserFacingError.hpp"

#include "Nadrel/Artwork/ArtworkCacheError.hpp"
#include "Nadrel/Library/DeliveryResolutionError.hpp"
#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Library/LibraryRepository.hpp"
#include "Nadrel/Offline/AlbumOfflineDownloaderError.hpp"
#include "Nadrel/Offline/OfflineDownloadStoreError.hpp"
#include "Nadrel/Playback/PlaybackCoordinatorError.hpp"
#include "Nadrel/Playback/PlaybackPreparationError.hpp"
#include "Nadrel/Server/CustomHTTPHeaders.hpp"
#include "Nadrel/Server/NavidromeError.hpp"

namespace nadrel {
namespace {

using Kind = NadrelUserFacingError::Kind;

/// The Subsonic API's error code for requested data that does not exist.
constexpr std::int64_t kSubsonicDataNotFound = 70;

Kind classifyServer(const NavidromeError& error) noexcept {
    using Case = NavidromeError::Case;
    switch (error.errorCase()) {
        case Case::network:
            return Kind::connection;
        case Case::serverTimedOut:
            return Kind::serverSlow;
        case Case::unsupportedCapability:
            return Kind::unsupportedDelivery;
        case Case::semantic:
            return error.semanticCode() == kSubsonicDataNotFound ? Kind::unavailableAsset : Kind::connection;
        case Case::http:
            return Kind::connection;
        case Case::decoding:
            return Kind::libraryRead;
        case Case::invalidServerURL:
        case Case::insecureServerURL:
        case Case::invalidCredentials:
        case Case::malformedResponse:
            return Kind::connection;
    }
    return Kind::unknown;
}

// Every sync the program refused kept the previous library; they share
// the kind, and a ceiling carries its own code (ownDiagnosticCode).
Kind classifySync(const LibraryRepository::SyncError& error) noexcept {
    using Case = LibraryRepository::SyncError::Case;
    switch (error.kind()) {
        case Case::repeatedPage:
        case Case::tooManyAlbums:
        case Case::tooManyReplyBytes:
            return Kind::librarySyncRepeatedPage;
    }
    return Kind::unknown;
}

std::optional<std::string_view> syncCode(const LibraryRepository::SyncError& error) noexcept {
    using Case = LibraryRepository::SyncError::Case;
    switch (error.kind()) {
        case Case::repeatedPage:
            return std::nullopt;
        case Case::tooManyAlbums:
            return "tooManyAlbums";
        case Case::tooManyReplyBytes:
            return "tooManyReplyBytes";
    }
    return std::nullopt;
}

Kind classifyDatabase(const LibraryDatabase::DatabaseError& error) noexcept {
    using Case = LibraryDatabase::DatabaseError::Case;
    switch (error.kind()) {
        case Case::openFailed:
        case Case::executeFailed:
        case Case::prepareFailed:
            return Kind::libraryRead;
        case Case::corruptSnapshot:
            return Kind::libraryCorrupt;
    }
    return Kind::unknown;
}

Kind classifyDownload(const AlbumOfflineDownloaderError& error) noexcept {
    using Case = AlbumOfflineDownloaderError::Case;
    switch (error.errorCase()) {
        case Case::emptyAlbum:
        case Case::resumeRangeMismatch:
        case Case::incompleteBody:
        case Case::bodyTooLarge:
        case Case::storageFull:
        case Case::serverStoppedSending:
            return Kind::downloadIncomplete;
        case Case::invalidResponse:
        case Case::emptyFile:
        case Case::notATrack:
            return Kind::unknown;
    }
    return Kind::unknown;
}

Kind classifyStore(const OfflineDownloadStoreError& error) noexcept {
    using Case = OfflineDownloadStoreError::Case;
    switch (error.errorCase()) {
        case Case::invalidTransition:
        case Case::invalidTransaction:
        case Case::invalidIdentifier:
            return Kind::downloadConflict;
        case Case::noCommittedManifest:
            return Kind::downloadIncomplete;
        case Case::storageUnavailable:
            return Kind::storageUnavailable;
    }
    return Kind::unknown;
}

Kind classifyDelivery(const DeliveryResolutionError& error) noexcept {
    using Case = DeliveryResolutionError::Case;
    switch (error.value()) {
        case Case::noCommittedOfflineFile:
            return Kind::downloadIncomplete;
        case Case::unsupportedTranscodeSeek:
        case Case::noSupportedDelivery:
            return Kind::unsupportedDelivery;
    }
    return Kind::unknown;
}

}  // namespace

NadrelUserFacingError::Kind NadrelUserFacingError::classify(const std::exception& error) noexcept {
    if (const auto* server = dynamic_cast<const NavidromeError*>(&error)) return classifyServer(*server);
    if (const auto* sync = dynamic_cast<const LibraryRepository::SyncError*>(&error)) return classifySync(*sync);
    if (const auto* database = dynamic_cast<const LibraryDatabase::DatabaseError*>(&error)) {
        return classifyDatabase(*database);
    }
    if (const auto* download = dynamic_cast<const AlbumOfflineDownloaderError*>(&error)) {
        return classifyDownload(*download);
    }
    if (const auto* store = dynamic_cast<const OfflineDownloadStoreError*>(&error)) return classifyStore(*store);
    if (const auto* delivery = dynamic_cast<const DeliveryResolutionError*>(&error)) {
        return classifyDelivery(*delivery);
    }
    if (dynamic_cast<const PlaybackCoordinatorError*>(&error)) return Kind::unsupportedDelivery;
    if (dynamic_cast<const ArtworkCacheError*>(&error)) return Kind::artworkUnavailable;
    if (dynamic_cast<const PlaybackPreparationError*>(&error)) return Kind::playbackConfiguration;
    if (dynamic_cast<const CustomHTTPHeaders::Error*>(&error)) return Kind::connection;
    return Kind::unknown;
}

NadrelUserFacingError::Kind NadrelUserFacingError::classify(const std::exception_ptr& error) noexcept {
    if (!error) return Kind::unknown;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return classify(thrown);
    } catch (...) {
        return Kind::unknown;
    }
}

std::optional<std::string_view> NadrelUserFacingError::ownDiagnosticCode(const std::exception_ptr& error) noexcept {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const LibraryRepository::SyncError& sync) {
        return syncCode(sync);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace nadrel
