// The one place that knows which component error means what to the user.
// Types are tested in a fixed order and the first that matches decides;
// within a type the case decides.

#include "Nadrel/Errors/NadrelUserFacingError.hpp"

#include "Nadrel/Artwork/ArtworkCacheError.hpp"
#include "Nadrel/Library/DeliveryResolutionError.hpp"
#include "Nadrel/Offline/AlbumOfflineDownloaderError.hpp"
#include "Nadrel/Offline/OfflineDownloadStoreError.hpp"
#include "Nadrel/Playback/PlaybackCoordinatorError.hpp"
#include "Nadrel/Playback/PlaybackPreparationError.hpp"

namespace nadrel {
namespace {

using Kind = NadrelUserFacingError::Kind;

Kind classifyDownload(const AlbumOfflineDownloaderError& error) noexcept {
    using Case = AlbumOfflineDownloaderError::Case;
    switch (error.errorCase()) {
        case Case::emptyAlbum:
        case Case::resumeRangeMismatch:
        case Case::incompleteBody:
            return Kind::downloadIncomplete;
        case Case::invalidResponse:
        case Case::emptyFile:
            return Kind::unknown;
    }
    return Kind::unknown;
}

Kind classifyStore(const OfflineDownloadStoreError& error) noexcept {
    using Case = OfflineDownloadStoreError::Case;
    switch (error.errorCase()) {
        case Case::invalidTransition:
        case Case::invalidTransaction:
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

}  // namespace nadrel
