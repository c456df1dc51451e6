#include "Nadrel/App/NadrelApp.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Sync/CatalogueSyncExclusion.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// How long the exit waits for a sync that the quit cancelled: enough to
// give a large run's staged rows back (one transaction and a checkpoint),
// well within what a session's logout or a service manager allows.
constexpr std::chrono::seconds kSyncEndBound{5};

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    {
        nadrel::NadrelApp app(argc, argv);
        status = app.run();
    }
    // The view model went with the window and cancelled its sync; the sync
    // gives its staged rows back before the process ends. One that cannot
    // in time leaves them to the next launch, which drops them as it opens
    // the index.
    if (!nadrel::CatalogueSyncExclusion::waitUntilNoneHeld(kSyncEndBound))
        nadrel::runtimeLog("sync", "state=exit-before-sync-ended waitedSeconds=" +
                                       std::to_string(kSyncEndBound.count()));
    // The window and its model are gone, but workers of the process-wide
    // pools may still be finishing work they started for them. The process
    // ends here rather than tearing the process-wide objects down under
    // those workers; everything stored is already written (atomic files,
    // committed SQLite transactions).
    std::fflush(nullptr);
    std::_Exit(status);
}
