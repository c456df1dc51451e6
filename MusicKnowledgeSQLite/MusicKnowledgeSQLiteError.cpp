/*
 * Builds the store's errors through one factory per case, each pairing a readable description with
 * the bare detail that equality compares.
 */
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteError.hpp"

namespace nadrel::knowledge {

MusicKnowledgeSQLiteError::MusicKnowledgeSQLiteError(Case errorCase, std::string description, std::string detail)
    : Error(std::move(description)), case_(errorCase), detail_(std::move(detail)) {}

MusicKnowledgeSQLiteError MusicKnowledgeSQLiteError::openFailed(std::string path) {
    // The path is copied, not moved, because the description reads it too and the order in which
    // arguments are evaluated is unspecified.
    return MusicKnowledgeSQLiteError(Case::openFailed, "The knowledge store could not be opened at " + path + ".",
                                     path);
}

MusicKnowledgeSQLiteError MusicKnowledgeSQLiteError::sqlite(std::string message) {
    return MusicKnowledgeSQLiteError(Case::sqlite, "The knowledge store failed: " + message, message);
}

MusicKnowledgeSQLiteError MusicKnowledgeSQLiteError::invalidGeneration() {
    // With no detail text, two errors of this case always compare equal.
    return MusicKnowledgeSQLiteError(Case::invalidGeneration,
                                     "The knowledge generation is missing or not in the required state.", {});
}

MusicKnowledgeSQLiteError MusicKnowledgeSQLiteError::inactiveGeneration() {
    return MusicKnowledgeSQLiteError(Case::inactiveGeneration, "The knowledge generation is not the active one.", {});
}

}  // namespace nadrel::knowledge
