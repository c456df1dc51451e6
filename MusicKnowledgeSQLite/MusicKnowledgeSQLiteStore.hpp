#pragma once

#include "MusicKnowledgeCore/MusicKnowledgeStore.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteError.hpp"
#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Sqlite/SpaceReclaimer.hpp"
#include "Platform/Sqlite/SqliteConnection.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nadrel::knowledge {

/// The tag-knowledge store on its own SQLite file ("knowledge.sqlite" beside
/// the library index). An actor: one private mutex guards the connection and
/// every public operation runs to completion under it, so operations never
/// interleave; all are safe to call from any thread. Every operation throws
/// MusicKnowledgeSQLiteError on failure unless it says otherwise.
class MusicKnowledgeSQLiteStore final : public MusicKnowledgeStore {
public:
    /// Opens or creates the file (a new one with full auto-vacuum), sets the
    /// connection up (WAL, synchronous NORMAL, busy time-out 5000 ms, foreign
    /// keys) and brings an older layout
    /// up to date. A file that is not a database or is damaged is moved aside
    /// as "knowledge.corrupt.<UUID>.sqlite" (with its companions) and a fresh
    /// file is created once. Throws openFailed or sqlite.
    /// `freeSpace`: how the rebuild of an older file reads the free space it
    /// waits for after a failure; empty, the file system's figure.
    explicit MusicKnowledgeSQLiteStore(std::filesystem::path path, sqlite::SpaceReclaimer::FreeSpaceProbe freeSpace = {});
    ~MusicKnowledgeSQLiteStore() override;

    MusicKnowledgeSQLiteStore(const MusicKnowledgeSQLiteStore&) = delete;
    MusicKnowledgeSQLiteStore& operator=(const MusicKnowledgeSQLiteStore&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // Writers.
    KnowledgeGeneration beginGeneration(std::int64_t taxonomyVersion) override;
    /// Needs a building generation; all facts or none are written.
    void upsertSourceFacts(const std::vector<SourceFact>& facts, const Uuid& generationID) override;
    /// Needs a building generation; rows written before a failure stay.
    void addExternalEvidence(const Uuid& entityTagID, const std::vector<Uuid>& sourceFactIDs,
                             const Uuid& generationID) override;
    /// The tag must already be a stored canonical tag.
    void setUserOverride(KnowledgeOverride decision, const KnowledgeEntityRef& entity, const Uuid& tagID) override;
    /// Needs a building generation; on success it is complete with its tag rows.
    void materialize(const KnowledgeGeneration& generation) override;
    /// Needs a complete generation; true for every complete generation.
    bool validateGeneration(const Uuid& generationID) override;
    /// Needs a complete generation; the previous active one returns to
    /// complete, then old generations are pruned.
    void activate(const Uuid& generationID) override;
    /// Needs an active generation (inactiveGeneration otherwise).
    void setActiveInputDigest(const std::string& digest) override;
    /// Keeps the active generation and, when the newest other one was begun
    /// after it (a rebuild that may be under way), that one; deletes the
    /// rest and the canonical tags nothing names. Without an active
    /// generation the newest is kept. Returns the number deleted. Never
    /// fails: a generation that cannot be deleted is tried next time.
    std::int64_t pruneGenerations() noexcept;
    /// Gives the space of deleted generations back to the file system: a
    /// file made before auto-vacuum is rebuilt once (VACUUM) when a quarter
    /// of it is free, then the WAL is checkpointed and truncated whatever the
    /// rebuild did. A failed rebuild waits until the file's size or the free
    /// space changed. For the caller to run after a generation is written or
    /// abandoned. Never fails; failures are logged.
    void reclaimSpace() noexcept;
    std::int64_t generationCount();
    /// Re-derives the active generation's facts into a new generation and
    /// activates it. Each step is its own store turn; the space is given
    /// back at the end, whatever happened.
    void rebuildFromActiveGeneration();

    // Readers of the active generation.
    std::vector<KnowledgeEntityRef> entities(const TagQuery& query,
                                             const std::optional<KnowledgeGeneration>& generation) override;
    std::vector<KnowledgeTagAssignment> activeAssignments() override;
    std::optional<std::string> activeInputDigest() override;

    // Inner readers, also offered on their own.
    std::optional<std::string> activeGenerationID();
    std::vector<SourceFact> sourceFacts(const Uuid& generationID);
    std::vector<KnowledgeTagOverride> userOverrides();
    std::map<KnowledgeEntityRef, std::set<Uuid>> tagIDsByEntity(const std::string& generationID);

private:
    sqlite::Connection& connection() REQUIRES(mutex_);
    void requireGenerationState(const Uuid& generationID, KnowledgeGenerationState expected) REQUIRES(mutex_);
    std::optional<std::string> activeGenerationIDLocked() REQUIRES(mutex_);
    std::vector<SourceFact> sourceFactsLocked(const Uuid& generationID) REQUIRES(mutex_);
    std::vector<KnowledgeTagOverride> userOverridesLocked() REQUIRES(mutex_);
    std::map<KnowledgeEntityRef, std::set<Uuid>> tagIDsByEntityLocked(const std::string& generationID)
        REQUIRES(mutex_);
    /// Deletes every generation but the active one and the newest other one.
    /// With `insideTransaction` the caller holds a transaction open and each
    /// generation is a savepoint of it; otherwise each is its own transaction.
    std::int64_t pruneGenerationsLocked(bool insideTransaction = false) noexcept REQUIRES(mutex_);

    std::filesystem::path path_;
    mutable Mutex mutex_;
    std::optional<sqlite::Connection> db_ GUARDED_BY(mutex_);
    sqlite::SpaceReclaimer reclaimer_ GUARDED_BY(mutex_);
};

}  // namespace nadrel::knowledge
