#include "Nadrel/Errors/NadrelUserFacingError.hpp"

#include "Nadrel/Artwork/ArtworkCacheError.hpp"
#include "Nadrel/Library/DeliveryResolutionError.hpp"
#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Library/LibraryRepository.hpp"
#include "Nadrel/Localization/NadrelLocalizationState.hpp"
#include "Nadrel/Offline/AlbumOfflineDownloaderError.hpp"
#include "Nadrel/Offline/OfflineDownloadStoreError.hpp"
#include "Nadrel/Playback/PlaybackCoordinatorError.hpp"
#include "Nadrel/Playback/PlaybackPreparationError.hpp"
#include "Nadrel/Server/CustomHTTPHeaders.hpp"
#include "Nadrel/Server/NavidromeError.hpp"
#include "Platform/Settings/Settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace nadrel {
namespace {

using Kind = NadrelUserFacingError::Kind;

struct ClassificationRow {
    const char* name;
    std::function<std::exception_ptr()> make;
    Kind expected;
};

template <typename E>
std::function<std::exception_ptr()> raise(std::function<E()> factory) {
    return [factory] { return std::make_exception_ptr(factory()); };
}

std::vector<ClassificationRow> classificationRows() {
    using Download = AlbumOfflineDownloaderError;
    using Store = OfflineDownloadStoreError;
    using Database = LibraryDatabase::DatabaseError;
    const auto transportFailure = std::make_exception_ptr(std::runtime_error("connection refused"));
    return {
        {"server network", raise<NavidromeError>([=] { return NavidromeError::network(transportFailure); }),
         Kind::connection},
        {"server timed out", raise<NavidromeError>([] { return NavidromeError::serverTimedOut("getAlbumList2"); }),
         Kind::serverSlow},
        {"server lacks capability",
         raise<NavidromeError>([] { return NavidromeError::unsupportedCapability("transcodeOffset"); }),
         Kind::unsupportedDelivery},
        {"server data not found", raise<NavidromeError>([] { return NavidromeError::semantic(70, "not found"); }),
         Kind::unavailableAsset},
        {"server wrong credentials code",
         raise<NavidromeError>([] { return NavidromeError::semantic(40, "wrong"); }), Kind::connection},
        {"server code zero", raise<NavidromeError>([] { return NavidromeError::semantic(0, "generic"); }),
         Kind::connection},
        {"server refusal without code",
         raise<NavidromeError>([] { return NavidromeError::semantic(std::nullopt, "refused"); }), Kind::connection},
        {"server http 500", raise<NavidromeError>([] { return NavidromeError::http(500); }), Kind::connection},
        {"server http 404", raise<NavidromeError>([] { return NavidromeError::http(404); }), Kind::connection},
        {"server reply not decodable", raise<NavidromeError>([] { return NavidromeError::decoding("album"); }),
         Kind::libraryRead},
        {"server invalid URL", raise<NavidromeError>(&NavidromeError::invalidServerURL), Kind::connection},
        {"server insecure URL", raise<NavidromeError>(&NavidromeError::insecureServerURL), Kind::connection},
        {"server invalid credentials", raise<NavidromeError>(&NavidromeError::invalidCredentials),
         Kind::connection},
        {"server malformed response", raise<NavidromeError>(&NavidromeError::malformedResponse), Kind::connection},
        {"sync repeated page", raise<LibraryRepository::SyncError>(&LibraryRepository::SyncError::repeatedPage),
         Kind::librarySyncRepeatedPage},
        {"database open failed", raise<Database>([] { return Database::openFailed("library.sqlite"); }),
         Kind::libraryRead},
        {"database execute failed", raise<Database>([] { return Database::executeFailed("disk I/O error"); }),
         Kind::libraryRead},
        {"database prepare failed", raise<Database>([] { return Database::prepareFailed("no such table"); }),
         Kind::libraryRead},
        {"database corrupt snapshot", raise<Database>([] { return Database::corruptSnapshot(); }),
         Kind::libraryCorrupt},
        {"custom header refused",
         raise<CustomHTTPHeaders::Error>([] { return CustomHTTPHeaders::Error::invalidHeader("Host"); }),
         Kind::connection},
        {"download empty album", raise<Download>(&Download::emptyAlbum), Kind::downloadIncomplete},
        {"download resume mismatch", raise<Download>(&Download::resumeRangeMismatch), Kind::downloadIncomplete},
        {"download incomplete body", raise<Download>(&Download::incompleteBody), Kind::downloadIncomplete},
        {"download invalid response", raise<Download>(&Download::invalidResponse), Kind::unknown},
        {"download empty file", raise<Download>(&Download::emptyFile), Kind::unknown},
        {"store invalid transition", raise<Store>(&Store::invalidTransition), Kind::downloadConflict},
        {"store invalid transaction", raise<Store>(&Store::invalidTransaction), Kind::downloadConflict},
        {"store no manifest", raise<Store>(&Store::noCommittedManifest), Kind::downloadIncomplete},
        {"store unavailable", raise<Store>(&Store::storageUnavailable), Kind::storageUnavailable},
        {"delivery not committed offline",
         raise<DeliveryResolutionError>(
             [] { return DeliveryResolutionError(DeliveryResolutionError::Case::noCommittedOfflineFile); }),
         Kind::downloadIncomplete},
        {"delivery cannot seek transcode",
         raise<DeliveryResolutionError>(
             [] { return DeliveryResolutionError(DeliveryResolutionError::Case::unsupportedTranscodeSeek); }),
         Kind::unsupportedDelivery},
        {"no supported delivery",
         raise<DeliveryResolutionError>(
             [] { return DeliveryResolutionError(DeliveryResolutionError::Case::noSupportedDelivery); }),
         Kind::unsupportedDelivery},
        {"coordinator unsupported delivery",
         raise<PlaybackCoordinatorError>([] { return PlaybackCoordinatorError::unsupportedDelivery("seek"); }),
         Kind::unsupportedDelivery},
        {"artwork invalid image", raise<ArtworkCacheError>(&ArtworkCacheError::invalidImage),
         Kind::artworkUnavailable},
        {"first PCM timed out",
         raise<PlaybackPreparationError>([] { return PlaybackPreparationError::firstPCMTimedOut("remote", 20); }),
         Kind::playbackConfiguration},
        {"player not ready", raise<PlaybackPreparationError>(&PlaybackPreparationError::notReady),
         Kind::playbackConfiguration},
        {"empty timeline", raise<PlaybackPreparationError>(&PlaybackPreparationError::emptyTimeline),
         Kind::playbackConfiguration},
        {"standard library error", raise<std::runtime_error>([] { return std::runtime_error("disk"); }),
         Kind::unknown},
        {"plain typed error", raise<Error>([] { return Error("other component"); }), Kind::unknown},
        {"cancellation", raise<CancellationError>([] { return CancellationError(); }), Kind::unknown},
        {"not an exception class", [] { return std::make_exception_ptr(42); }, Kind::unknown},
        {"no error at all", [] { return std::exception_ptr(); }, Kind::unknown},
    };
}

TEST(UserFacingErrorClassification, MapsEachKnownErrorToItsKind) {
    for (const auto& row : classificationRows()) {
        SCOPED_TRACE(row.name);
        const auto error = row.make();
        EXPECT_EQ(NadrelUserFacingError::classify(error), row.expected);
        if (!error) continue;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& thrown) {
            EXPECT_EQ(NadrelUserFacingError::classify(thrown), row.expected);
        } catch (...) {
        }
    }
}

// Every case of a sync the program refused has the kind of a sync that kept
// the previous library, and the error built from it names that case: a
// ceiling is never logged as a repeated page.
TEST(UserFacingErrorClassification, EverySyncCaseCarriesItsOwnCode) {
    using SyncError = LibraryRepository::SyncError;
    const struct {
        const char* name;
        SyncError error;
        SyncError::Case expectedCase;
        std::string code;
    } rows[] = {
        {"repeated page", SyncError::repeatedPage(), SyncError::Case::repeatedPage, "librarySyncRepeatedPage"},
        {"album ceiling", SyncError::tooManyAlbums(500'000), SyncError::Case::tooManyAlbums, "tooManyAlbums"},
        {"byte ceiling", SyncError::tooManyReplyBytes(536'870'912), SyncError::Case::tooManyReplyBytes,
         "tooManyReplyBytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.error.kind(), row.expectedCase);
        const auto error = std::make_exception_ptr(row.error);
        EXPECT_EQ(NadrelUserFacingError::classify(error), Kind::librarySyncRepeatedPage);
        const NadrelUserFacingError built(error);
        EXPECT_EQ(built.diagnosticCode, row.code);
        const NadrelUserFacingError ofKind(Kind::librarySyncRepeatedPage);
        EXPECT_EQ(built.title, ofKind.title);
        EXPECT_EQ(built.message, ofKind.message);
    }
    EXPECT_EQ(SyncError::tooManyReplyBytes(536'870'912).description(),
              "The server sent more than 536870912 bytes of library; Nadrel kept the previous library intact.");
    // Every other failure's error carries its kind's code.
    for (const auto& row : classificationRows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NadrelUserFacingError(row.make()).diagnosticCode, NadrelUserFacingError(row.expected).diagnosticCode);
    }
}

TEST(UserFacingErrorClassification, ComponentErrorsCarryTheirTexts) {
    EXPECT_EQ(PlaybackCoordinatorError::unsupportedDelivery("").description(),
              "Navidrome cannot provide a playable delivery.");
    const auto refused = PlaybackCoordinatorError::unsupportedDelivery("transcoding refused");
    EXPECT_EQ(refused.description(), "Navidrome cannot provide a playable delivery (transcoding refused).");
    EXPECT_EQ(refused.reason(), "transcoding refused");

    const auto timedOut = PlaybackPreparationError::firstPCMTimedOut("localFile", 7.9);
    EXPECT_EQ(timedOut.description(), "The localFile source produced no audio within 7s.");
    EXPECT_EQ(timedOut.errorCase(), PlaybackPreparationError::Case::firstPCMTimedOut);
    EXPECT_EQ(timedOut.budgetSeconds(), 7.9);
    EXPECT_EQ(PlaybackPreparationError::firstPCMTimedOut("remote", -1).description(),
              "The remote source produced no audio within 0s.");
}

TEST(NadrelUserFacingError, KindsHaveTheirCodes) {
    const std::string_view codes[] = {"connection",         "serverSlow",       "unavailableAsset",
                                      "playback",           "playbackConfiguration", "unsupportedDelivery",
                                      "artworkUnavailable", "downloadIncomplete", "downloadConflict",
                                      "storageUnavailable", "libraryRead",      "libraryCorrupt",
                                      "librarySyncRepeatedPage", "search",      "unknown"};
    static_assert(std::size(codes) == NadrelUserFacingError::kKindCount);
    for (std::size_t index = 0; index < std::size(codes); ++index) {
        const auto kind = static_cast<Kind>(index);
        SCOPED_TRACE(codes[index]);
        EXPECT_EQ(diagnosticCode(kind), codes[index]);
        const NadrelUserFacingError built(kind, NadrelLanguage::english);
        EXPECT_EQ(built.diagnosticCode, kind == Kind::artworkUnavailable ? "artwork" : codes[index]);
        EXPECT_EQ(built.recoverySuggestion.has_value(), kind != Kind::unknown);
        EXPECT_FALSE(built.title.empty());
        EXPECT_FALSE(built.message.empty());
    }
}

TEST(NadrelUserFacingError, BuildsTheKindsTextsInTheLanguage) {
    const NadrelUserFacingError connection(Kind::connection, NadrelLanguage::english);
    EXPECT_EQ(connection.title, "Can\u2019t connect to the server");
    EXPECT_EQ(connection.message, "The server returned an error response.");
    EXPECT_EQ(connection.recoverySuggestion, "Check the server address and your network connection, then try again.");

    const NadrelUserFacingError unknown(Kind::unknown, NadrelLanguage::english);
    EXPECT_EQ(unknown, NadrelUserFacingError("Something went wrong", "The action could not be completed.",
                                             std::nullopt, "unknown"));

    EXPECT_EQ(NadrelUserFacingError(Kind::serverSlow, NadrelLanguage::english).title,
              "The server is taking too long");
    const NadrelUserFacingError search(Kind::search, NadrelLanguage::english);
    EXPECT_EQ(search.title, "Search failed.");
    EXPECT_EQ(search.recoverySuggestion, "Sync again, or reconnect to this server.");
    const NadrelUserFacingError artwork(Kind::artworkUnavailable, NadrelLanguage::english);
    EXPECT_EQ(artwork.title, "Can\u2019t play this track");
    EXPECT_EQ(artwork.message, "The server returned an error response.");

    // German has no storage texts of its own.
    const NadrelUserFacingError storage(Kind::storageUnavailable, NadrelLanguage::german);
    EXPECT_EQ(storage, NadrelUserFacingError(Kind::storageUnavailable, NadrelLanguage::english));
    EXPECT_EQ(storage.title, "Storage unavailable");
    EXPECT_EQ(NadrelUserFacingError(Kind::downloadConflict, NadrelLanguage::german).title, "Download unvollständig");

    const NadrelUserFacingError english(Kind::libraryRead, NadrelLanguage::english);
    const NadrelUserFacingError chinese(Kind::libraryRead, NadrelLanguage::simplifiedChinese);
    EXPECT_EQ(english, NadrelUserFacingError(Kind::libraryRead, NadrelLanguage::english));
    EXPECT_NE(english, chinese);
    EXPECT_NE(english.title, chinese.title);
    EXPECT_EQ(english.diagnosticCode, chinese.diagnosticCode);
}

TEST(NadrelUserFacingError, KindConstructorUsesTheSharedLanguageAtThatMoment) {
    setDefaultSettings(std::make_shared<MemorySettings>());
    auto& shared = NadrelLocalizationState::shared();
    const auto original = shared.language();

    shared.setLanguage(NadrelLanguage::japanese);
    const NadrelUserFacingError built(Kind::playback);
    EXPECT_EQ(built, NadrelUserFacingError(Kind::playback, NadrelLanguage::japanese));
    shared.setLanguage(NadrelLanguage::english);
    // Built texts stay as they were.
    EXPECT_EQ(built.title, NadrelLanguage(NadrelLanguage::japanese).text(NadrelText::errorPlaybackTitle));
    EXPECT_NE(built, NadrelUserFacingError(Kind::playback));

    shared.setLanguage(original);
    setDefaultSettings(nullptr);
}

}  // namespace
}  // namespace nadrel
