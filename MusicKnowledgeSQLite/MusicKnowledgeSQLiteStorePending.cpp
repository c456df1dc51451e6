/*
 * Answers the store's operations without touching its state: pruneGenerations returns 0, and the
 * others throw MusicKnowledgeSQLiteError::sqlite with the message "unknown". The parameters are
 * unnamed because no body reads them, so the outcome is the same for whatever generation, facts or
 * query is passed. No body takes mutex_ or reaches the connection, so a call neither waits for
 * another operation nor changes the file.
 */
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"

namespace nadrel::knowledge {

// Operations land in the next commits; until then they report failure.
KnowledgeGeneration MusicKnowledgeSQLiteStore::beginGeneration(std::int64_t) { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
void MusicKnowledgeSQLiteStore::upsertSourceFacts(const std::vector<SourceFact>&, const Uuid&) { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
void MusicKnowledgeSQLiteStore::addExternalEvidence(const Uuid&, const std::vector<Uuid>&, const Uuid&) { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
void MusicKnowledgeSQLiteStore::setUserOverride(KnowledgeOverride, const KnowledgeEntityRef&, const Uuid&) { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
void MusicKnowledgeSQLiteStore::materialize(const KnowledgeGeneration&) { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
bool MusicKnowledgeSQLiteStore::validateGeneration(const Uuid&) { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
void MusicKnowledgeSQLiteStore::activate(const Uuid&) { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
void MusicKnowledgeSQLiteStore::setActiveInputDigest(const std::string&) { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
std::int64_t MusicKnowledgeSQLiteStore::generationCount() { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
void MusicKnowledgeSQLiteStore::rebuildFromActiveGeneration() { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
std::vector<KnowledgeEntityRef> MusicKnowledgeSQLiteStore::entities(const TagQuery&, const std::optional<KnowledgeGeneration>&) { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
std::vector<KnowledgeTagAssignment> MusicKnowledgeSQLiteStore::activeAssignments() { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
// Throwing keeps a failure apart from an empty optional, which a caller would read as no digest
// being stored.
std::optional<std::string> MusicKnowledgeSQLiteStore::activeInputDigest() { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
std::optional<std::string> MusicKnowledgeSQLiteStore::activeGenerationID() { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
std::vector<SourceFact> MusicKnowledgeSQLiteStore::sourceFacts(const Uuid&) { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
std::vector<KnowledgeTagOverride> MusicKnowledgeSQLiteStore::userOverrides() { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
std::map<KnowledgeEntityRef, std::set<Uuid>> MusicKnowledgeSQLiteStore::tagIDsByEntity(const std::string&) { throw MusicKnowledgeSQLiteError::sqlite("unknown"); }
// Being noexcept, it cannot report failure by throwing as the others do: an exception leaving it
// would end the program through std::terminate. Zero means no generation was deleted.
std::int64_t MusicKnowledgeSQLiteStore::pruneGenerations() noexcept { return 0; }

}  // namespace nadrel::knowledge
