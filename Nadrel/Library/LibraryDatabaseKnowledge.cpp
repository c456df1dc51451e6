// The knowledge bridge's operations of the library database: they read the
// catalogue under the actor's lock and talk to the knowledge store outside it.

#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"
#include "Nadrel/Library/KnowledgeBridge.hpp"
#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Platform/Memory/FreedMemory.hpp"

namespace nadrel {
namespace {

SQLiteKnowledgeBridgeStore bridgeStore(const LibraryDatabase& database) {
    auto store = database.knowledgeStore();
    if (!store) throw LibraryDatabase::DatabaseError::openFailed(database.knowledgePath().string());
    return SQLiteKnowledgeBridgeStore(std::move(store));
}

// Gives the store's space back when the refresh ends, whatever happened: a
// generation written, one abandoned half-way, or only a prune; and the
// memory the library's facts went through.
class SpaceGivenBack {
public:
    explicit SpaceGivenBack(std::shared_ptr<knowledge::MusicKnowledgeSQLiteStore> store) : store_(std::move(store)) {}
    ~SpaceGivenBack() {
        if (store_) store_->reclaimSpace();
        memory::returnFreedMemoryToSystem();
    }
    SpaceGivenBack(const SpaceGivenBack&) = delete;
    SpaceGivenBack& operator=(const SpaceGivenBack&) = delete;

private:
    std::shared_ptr<knowledge::MusicKnowledgeSQLiteStore> store_;
};

}  // namespace

bool LibraryDatabase::refreshKnowledge(const std::optional<std::string>& serverID) {
    enter();
    MutexLock refreshing(knowledgeRefreshMutex_);
    // Declared first, so the albums are freed before the space is given back.
    const SpaceGivenBack reclaim(knowledgeStore());
    // The same statement and row mapping as the catalogue read; a step that
    // fails raises instead of ending the rows early.
    std::vector<Album> albums;
    {
        MutexLock lock(readMutex_);
        albums = Operations(readConnection()).albums(std::nullopt, serverID, std::nullopt, 0);
    }
    auto store = bridgeStore(*this);
    return knowledgebridge::refresh(store, std::move(albums));
}

void LibraryDatabase::rebuildKnowledge(const std::vector<Album>& albums) {
    enter();
    MutexLock refreshing(knowledgeRefreshMutex_);
    auto store = bridgeStore(*this);
    const SpaceGivenBack reclaim(knowledgeStore());
    knowledgebridge::rebuild(store, albums);
}

std::vector<LibraryTag> LibraryDatabase::knowledgeTags() {
    enter();
    auto store = bridgeStore(*this);
    return knowledgebridge::tags(store);
}

}  // namespace nadrel
