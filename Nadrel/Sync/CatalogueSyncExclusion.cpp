/*
 * Hands out one slot per database across the whole process, from a single table shared by all
 * instances. The constructor blocks until the database's slot is free and takes it, and the
 * destructor gives it back, so the object's lifetime is the exclusion. Databases are told apart by
 * address.
 */
#include "Nadrel/Sync/CatalogueSyncExclusion.hpp"

#include "Platform/Concurrency/Mutex.hpp"
#include "Platform/Errors/Error.hpp"

#include <condition_variable>
#include <map>
#include <set>

namespace nadrel {
namespace {

// Keyed by database rather than by repository, so that two repositories on
// one database still take turns.
struct Slots {
    Mutex mutex;
    std::condition_variable_any released;
    std::set<const LibraryDatabase*> held GUARDED_BY(mutex);
    std::map<const LibraryDatabase*, int> waiting GUARDED_BY(mutex);
};

Slots& slots() {
    static Slots instance;
    return instance;
}

}  // namespace

CatalogueSyncExclusion::CatalogueSyncExclusion(const LibraryDatabase& database, std::stop_token stop)
    : database_(&database) {
    auto& all = slots();
    // std::unique_lock on the native mutex for the condition variable; the
    // set is only touched with it held.
    [&]() NO_THREAD_SAFETY_ANALYSIS {
        std::unique_lock lock(all.mutex.native());
        ++all.waiting[database_];
        all.released.wait(lock, stop, [&]() NO_THREAD_SAFETY_ANALYSIS { return !all.held.contains(database_); });
        // Runs after a stop as well, so the count covers only callers still waiting; a count of
        // zero is erased to keep the map small.
        if (--all.waiting[database_] == 0) all.waiting.erase(database_);
        // A stop wins even if the slot has just become free. Thrown before the insert, it leaves
        // nothing to give back, as the destructor does not run after a throwing constructor.
        if (stop.stop_requested()) throw CancellationError();
        all.held.insert(database_);
    }();
}

CatalogueSyncExclusion::~CatalogueSyncExclusion() {
    auto& all = slots();
    {
        MutexLock lock(all.mutex);
        all.held.erase(database_);
    }
    // All waiters share this condition variable, whatever their database, so waking just one could
    // pick a caller whose slot is still taken.
    all.released.notify_all();
}

bool CatalogueSyncExclusion::isHeld(const LibraryDatabase& database) {
    auto& all = slots();
    MutexLock lock(all.mutex);
    return all.held.contains(&database);
}

bool CatalogueSyncExclusion::waitUntilNoneHeld(std::chrono::milliseconds bound) {
    auto& all = slots();
    return [&]() NO_THREAD_SAFETY_ANALYSIS {
        std::unique_lock lock(all.mutex.native());
        return all.released.wait_for(lock, bound, [&]() NO_THREAD_SAFETY_ANALYSIS { return all.held.empty(); });
    }();
}

int CatalogueSyncExclusion::waitingCount(const LibraryDatabase& database) {
    auto& all = slots();
    MutexLock lock(all.mutex);
    const auto it = all.waiting.find(&database);
    return it == all.waiting.end() ? 0 : it->second;
}

}  // namespace nadrel
