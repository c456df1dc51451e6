#pragma once

#include "MusicKnowledgeCore/KnowledgeGeneration.hpp"
#include "MusicKnowledgeCore/KnowledgeTagAssignment.hpp"
#include "MusicKnowledgeCore/SourceFact.hpp"
#include "Nadrel/Library/Album.hpp"
#include "Nadrel/Library/LibraryTag.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nadrel::knowledge {
class MusicKnowledgeSQLiteStore;
}

namespace nadrel {

// Feeds the catalogue to the tag-knowledge store and reads its result back as
// library tags. The LibraryDatabase operations refreshKnowledge,
// rebuildKnowledge and knowledgeTags use what is declared here.

inline constexpr std::int64_t kKnowledgeTaxonomyVersion = 2;
inline constexpr std::int64_t kKnowledgeRulesVersion = 1;
inline constexpr std::int64_t kKnowledgeMaterializerVersion = 2;

/// The SHA-256 (lower-case hex) of the tag-relevant metadata of the albums:
/// a "taxonomy=<v>;rules=1;materializer=2" line, then per album in identifier
/// order its id, title, artist name, year and genres. Other fields (cover,
/// counts, dates, artist identifier) do not change it.
std::string knowledgeInputDigest(const std::vector<Album>& albums, std::int64_t taxonomyVersion);

/// One album's source facts: each genre entry, the year, the title, and the
/// culture found by the library's own rule (weight 0.8); fresh identifiers.
std::vector<knowledge::SourceFact> albumMetadataFacts(const Album& album);
/// The same, taking the album's texts instead of copying them.
std::vector<knowledge::SourceFact> albumMetadataFacts(Album&& album);

/// Every album's facts in the given order, then the context rules' facts.
std::vector<knowledge::SourceFact> knowledgeSourceFacts(const std::vector<Album>& albums);
/// The same, taking the albums' texts instead of copying them; `albums` ends
/// empty, each album freed as its facts are made.
std::vector<knowledge::SourceFact> knowledgeSourceFacts(std::vector<Album>&& albums);

/// The store operations the bridge uses, so that the bridge can run against
/// the SQLite store or a test double that wraps it. Each throws the store's
/// error type.
class KnowledgeBridgeStore {
public:
    virtual ~KnowledgeBridgeStore() = default;
    virtual std::optional<std::string> activeInputDigest() = 0;
    virtual std::int64_t pruneGenerations() noexcept = 0;
    virtual std::int64_t generationCount() = 0;
    virtual knowledge::KnowledgeGeneration beginGeneration(std::int64_t taxonomyVersion) = 0;
    virtual void upsertSourceFacts(const std::vector<knowledge::SourceFact>& facts, const Uuid& generationID) = 0;
    virtual void materialize(const knowledge::KnowledgeGeneration& generation) = 0;
    virtual bool validateGeneration(const Uuid& generationID) = 0;
    virtual void activate(const Uuid& generationID) = 0;
    /// The active generation's identifier in upper-case text; none when none is active.
    virtual std::optional<std::string> activeGenerationID() = 0;
    virtual void setActiveInputDigest(const std::string& digest) = 0;
    virtual std::vector<knowledge::KnowledgeTagAssignment> activeAssignments() = 0;
};

/// The bridge's view of a MusicKnowledgeSQLiteStore.
class SQLiteKnowledgeBridgeStore : public KnowledgeBridgeStore {
public:
    explicit SQLiteKnowledgeBridgeStore(std::shared_ptr<knowledge::MusicKnowledgeSQLiteStore> store);

    std::optional<std::string> activeInputDigest() override;
    std::int64_t pruneGenerations() noexcept override;
    std::int64_t generationCount() override;
    knowledge::KnowledgeGeneration beginGeneration(std::int64_t taxonomyVersion) override;
    void upsertSourceFacts(const std::vector<knowledge::SourceFact>& facts, const Uuid& generationID) override;
    void materialize(const knowledge::KnowledgeGeneration& generation) override;
    bool validateGeneration(const Uuid& generationID) override;
    void activate(const Uuid& generationID) override;
    std::optional<std::string> activeGenerationID() override;
    void setActiveInputDigest(const std::string& digest) override;
    std::vector<knowledge::KnowledgeTagAssignment> activeAssignments() override;

private:
    std::shared_ptr<knowledge::MusicKnowledgeSQLiteStore> store_;
};

namespace knowledgebridge {

/// Rebuilds the knowledge of `albums` unless the active generation already
/// carries their input digest; returns whether it rebuilt. The digest is
/// recorded only on the generation this call built and activated. Logs in
/// the area "knowledge". Callers run one refresh at a time per store.
/// The albums are consumed (their texts become the facts) when it rebuilds.
bool refresh(KnowledgeBridgeStore& store, std::vector<Album> albums);

/// Begins, fills, materialises, validates and activates a generation; returns
/// its identifier. Throws LibraryDatabase::DatabaseError corruptSnapshot when
/// validation answers false (nothing is activated then).
Uuid rebuild(KnowledgeBridgeStore& store, const std::vector<Album>& albums);

/// The active generation's album tags as library tags (kind by tag type),
/// counted by distinct albums, by count then value in code-point order;
/// empty when no generation is active.
std::vector<LibraryTag> tags(KnowledgeBridgeStore& store);

}  // namespace knowledgebridge

}  // namespace nadrel
