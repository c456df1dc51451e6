#pragma once

#include "Platform/Errors/Error.hpp"

namespace nadrel {

/// A failure of the offline download store. The store adopts it as its
/// nested `StoreError`.
class OfflineDownloadStoreError final : public Error {
public:
    enum class Case { invalidTransition, invalidTransaction, noCommittedManifest, storageUnavailable, invalidIdentifier };

    /// A commit of an album that is neither verifying nor committing.
    static OfflineDownloadStoreError invalidTransition() {
        return {Case::invalidTransition, "The offline album is not in a state that allows this change."};
    }
    /// A folder of the album's transaction is missing, already taken or
    /// holds an unusable track file.
    static OfflineDownloadStoreError invalidTransaction() {
        return {Case::invalidTransaction, "The offline album's files are not in the expected place."};
    }
    /// The album's folder holds no committed manifest.
    static OfflineDownloadStoreError noCommittedManifest() {
        return {Case::noCommittedManifest, "The offline album has no committed manifest."};
    }
    /// The folder that holds the album cannot be located.
    static OfflineDownloadStoreError storageUnavailable() {
        return {Case::storageUnavailable, "The storage that holds the offline album cannot be reached."};
    }

    /// An empty album or server identifier, which can name no folder.
    static OfflineDownloadStoreError invalidIdentifier() {
        return {Case::invalidIdentifier, "The album has no identifier, so it cannot be stored offline."};
    }

    Case errorCase() const noexcept { return case_; }

private:
    OfflineDownloadStoreError(Case errorCase, std::string description)
        : Error(std::move(description)), case_(errorCase) {}

    Case case_;
};

}  // namespace nadrel
