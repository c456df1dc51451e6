#pragma once

#include <chrono>
#include <stop_token>

namespace nadrel {

class LibraryDatabase;

/// Lets one catalogue sync at a time work on a database. A sync that starts
/// while another is still staging would declare the other's run interrupted
/// and empty it, so the other could only publish part of the library (or
/// fail); the second caller therefore waits until the first has finished.
///
/// Held by the sync for its whole run (requests included); it guards no
/// state of its own beyond who holds the slot.
class CatalogueSyncExclusion {
public:
    /// Waits for the database's slot. Throws CancellationError when `stop`
    /// is requested while waiting (the slot is then not taken).
    CatalogueSyncExclusion(const LibraryDatabase& database, std::stop_token stop);
    ~CatalogueSyncExclusion();
    CatalogueSyncExclusion(const CatalogueSyncExclusion&) = delete;
    CatalogueSyncExclusion& operator=(const CatalogueSyncExclusion&) = delete;

    /// Whether a sync holds the database's slot now (for tests and logs).
    static bool isHeld(const LibraryDatabase& database);
    /// How many callers wait for the database's slot now (for tests and logs).
    static int waitingCount(const LibraryDatabase& database);
    /// Waits up to `bound` until no sync holds the slot of any database;
    /// returns whether none does. The program's exit waits here for syncs it
    /// cancelled to give their staged rows back.
    static bool waitUntilNoneHeld(std::chrono::milliseconds bound);

private:
    const LibraryDatabase* database_;
};

}  // namespace nadrel
