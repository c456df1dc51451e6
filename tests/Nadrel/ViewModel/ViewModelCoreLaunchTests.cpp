/*
 * Runs the view model's bootstrap against prepared storage and fake servers and pins what comes
 * out: availability, sync text, presentation, errors and log lines. Storage, saved connections and
 * observers are set up before bootstrap, since the launch reads or notifies them as it goes. Work
 * moves between the harness's blocking jobs and its main executor: a test either runs both to the
 * end or holds the blocking jobs and releases them one by one to fix an order. The later tests do
 * the latter, or delay main-thread results, to show that old catalogue data cannot overwrite newer
 * data.
 */
#include "tests/Nadrel/ViewModel/ViewModelTestSupport.hpp"

#include "Platform/Files/AtomicFile.hpp"
#include "Platform/Json/JsonCoding.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

namespace nadrel::testing {
namespace {

// A test that needs an observer or held work makes the view model first, and launch() then reuses
// it. Otherwise launch() makes one, so storage has to be prepared before that call.
class ViewModelCoreLaunchTest : public ViewModelCoreTest {
protected:
    bool launch() {
        auto vm = harness.viewModel ? harness.viewModel : harness.make();
        return harness.runToEnd([&](auto done) { vm->bootstrap(done); });
    }
    // Dereferences the harness's pointer, so it may be called only after launch() or
    // harness.make(), and not after harness.viewModel has been reset.
    LibraryViewModel& vm() { return *harness.viewModel; }
};

TEST_F(ViewModelCoreLaunchTest, WithoutAServerEndsEmptyOrOnTheLocalAlbumsAndChecksNothing) {
    // Each row gets its own harness, so the albums seeded for 3 cannot leak into the empty case.
    // The seeded albums name a server for which no connection was saved, which is why both rows
    // count as having no server.
    for (const int albums : {0, 3}) {
        SCOPED_TRACE(albums);
        ViewModelHarness h;
        if (albums > 0) h.seedAlbums("http://old.example", albums);
        auto vm = h.make();
        ASSERT_TRUE(h.runToEnd([&](auto done) { vm->bootstrap(done); }));
        EXPECT_TRUE(vm->hasFinishedInitialRead());
        if (albums == 0) {
            EXPECT_EQ(vm->availability(), LibraryAvailability::empty());
            EXPECT_EQ(vm->syncState(), "Connect a Navidrome server to build your library.");
        } else {
            EXPECT_EQ(vm->availability(), LibraryAvailability::showingLibrary(true));
            EXPECT_EQ(vm->syncState(), "Showing local library");
            ASSERT_TRUE(vm->presentation());
            EXPECT_EQ(vm->presentation()->albums().size(), 3u);
        }
        EXPECT_TRUE(h.linesWith("[freshness]").empty()) << "no check without a server";
        EXPECT_FALSE(h.settings->value(LibraryViewModel::kActiveServerIdentityKey));
    }
}

TEST_F(ViewModelCoreLaunchTest, PublishesTheLocalLibraryBeforeTheSavedConnectionHasLoaded) {
    harness.seedAlbums("http://old.example", 2);
    auto vm = harness.make();
    // Set before bootstrap, so the two blocking jobs it starts are queued in `held` instead of
    // running. The test then decides which one finishes first.
    harness.holdBlocking = true;
    bool ended = false;
    vm->bootstrap([&] { ended = true; });
    ASSERT_EQ(harness.held.size(), 2u) << "the connection load and the local read";
    // Entries stand in the order they were asked for: 0 is the connection load, 1 the local read.
    // Releasing only 1 leaves the connection unknown while the albums become visible.
    harness.releaseHeld(1);
    ASSERT_TRUE(harness.drainUntil([&] { return vm->presentation().has_value(); }));
    EXPECT_EQ(vm->availability(), LibraryAvailability::showingLibrary(true));
    EXPECT_FALSE(ended);
    EXPECT_FALSE(vm->hasFinishedInitialRead());

    // A trigger before the launch has ended checks nothing.
    vm->refresh(LibraryRefreshTrigger::activation);
    EXPECT_TRUE(harness.linesWith("[freshness]").empty());

    // Lets the connection load go, and anything queued since. Only then can bootstrap call its
    // completion, which is why `ended` was still false above.
    harness.releaseAllHeld();
    ASSERT_TRUE(harness.drainUntil([&] { return ended; }));
    EXPECT_EQ(vm->syncState(), "Showing local library");
}

TEST_F(ViewModelCoreLaunchTest, ASavedServerIsSyncedAndShownAsConnected) {
    FakeCatalogueServer server(viewModelCatalogue(8));
    const auto saved = harness.saveConnection(server);
    ASSERT_TRUE(launch());
    EXPECT_EQ(vm().availability(), LibraryAvailability::showingLibrary(false));
    ASSERT_TRUE(vm().presentation());
    EXPECT_EQ(vm().presentation()->albums().size(), 8u);
    // rfind with position 0 can match only at the start, so a result of 0 means the text has this
    // prefix. The rest of the sync text is left open, and the full text is printed on failure.
    EXPECT_EQ(vm().syncState().rfind("8 albums · Navidrome ", 0), 0u) << vm().syncState();
    EXPECT_EQ(vm().activeServer(), saved);
    EXPECT_TRUE(vm().client());
    EXPECT_EQ(vm().artworkGeneration(), 1);
    EXPECT_TRUE(harness.settings->value(LibraryViewModel::kActiveServerIdentityKey));
    // Exactly one launch check may be logged. The duration differs from run to run, so the
    // comparison below stops at "ms=".
    const auto outcome = harness.linesWith("[freshness] trigger=launch freshness=refresh reason=neverEstablished");
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_NE(outcome[0].find(" session=installed committed=true ms="), std::string::npos) << outcome[0];
}

TEST_F(ViewModelCoreLaunchTest, AnUnreachableServerIsNamedAndTheCheckFailureIsLoggedNotShown) {
    // The origin is taken from a server that really listened and is destroyed at the end of the
    // block. The address is therefore well formed, but this server no longer answers there when
    // the launch checks it.
    std::string origin;
    {
        FakeCatalogueServer gone(viewModelCatalogue(1));
        origin = gone.origin();
    }
    // The same failure ends differently depending on what is stored: with 0 albums there is
    // nothing to show and availability becomes connectionFailed, with 2 the local library stays up
    // and only the sync text tells of the server.
    const struct {
        const char* name;
        int albums;
        std::string checking;
        std::string failed;
        LibraryAvailability availability;
    } rows[] = {
        {"without albums", 0, "Checking Den…", "Could not refresh Den", LibraryAvailability::connectionFailed()},
        {"with albums", 2, "Showing local library · checking Den…", "Showing local library · Den did not answer",
         LibraryAvailability::showingLibrary(true)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ViewModelHarness h;
        h.connections->save(NadrelServer{origin, origin, "ann", "Den", std::nullopt}, h.credentials);
        // Seeded under the same origin as the saved connection, so the albums belong to the server
        // being checked and not to some earlier one.
        if (row.albums > 0) h.seedAlbums(origin, row.albums);
        auto vm = h.make();
        std::vector<std::string> states;
        // Attached before bootstrap, because the "checking" text is replaced once the check fails
        // and could not be seen afterwards. The exact comparison below also catches an extra or
        // repeated notification.
        vm->addObserver([&](LibraryViewModel::Field field) {
            if (field == LibraryViewModel::Field::syncState) states.push_back(vm->syncState());
        });
        ASSERT_TRUE(h.runToEnd([&](auto done) { vm->bootstrap(done); }));
        EXPECT_EQ(states, (std::vector<std::string>{row.checking, row.failed}));
        EXPECT_EQ(vm->availability(), row.availability);
        EXPECT_FALSE(vm->errorMessage());
        EXPECT_EQ(h.linesWith("[freshness] trigger=launch state=failed code=").size(), 1u);
    }
}

TEST_F(ViewModelCoreLaunchTest, UnreadableSavedSettingsForgetTheIdentityAndShowTheReadError) {
    harness.seedAlbums("http://old.example", 1);
    // Both places that remember a server are broken: the identity bytes in the settings and the
    // connection file. Neither parses as JSON, so the launch has no server to fall back on.
    harness.settings->set(LibraryViewModel::kActiveServerIdentityKey, std::vector<std::uint8_t>{'{', 'x'});
    files::writeAtomically(harness.folder / "connection" / "connection.json", std::string("{not json"));
    ASSERT_TRUE(launch());
    EXPECT_FALSE(vm().activeServer());
    EXPECT_FALSE(harness.settings->value(LibraryViewModel::kActiveServerIdentityKey));
    ASSERT_TRUE(vm().errorMessage());
    EXPECT_EQ(vm().errorMessage()->diagnosticCode, "libraryRead");
    EXPECT_EQ(vm().syncState(), "Connect a Navidrome server to continue.");
    // The read error does not hide the album seeded above: the library stays visible next to the
    // message.
    EXPECT_EQ(vm().availability(), LibraryAvailability::showingLibrary(true));
    const auto lines = harness.linesWith("[library] saved-settings=unreadable code=libraryRead underlying=");
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ViewModelCoreLaunchTest, OnlyADamagedIndexIsQuarantined) {
    const auto file = harness.database->path();
    const auto folder = file.parent_path();
    // Directory iteration has no defined order, so the names are sorted to make two listings
    // comparable with ==.
    auto filesIn = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    {
        // A schema the reads cannot use: an error, but not a damaged file.
        sqlite::Connection db(file);
        db.execute("DROP TABLE server_albums;");
    }
    // Listed after the extra connection has closed, so that any change its opening or closing made
    // to the folder is not blamed on the launch.
    const auto before = filesIn();
    ASSERT_TRUE(launch());
    ASSERT_TRUE(vm().errorMessage());
    EXPECT_EQ(vm().errorMessage()->diagnosticCode, "libraryRead");
    EXPECT_TRUE(harness.linesWith("cache=quarantined").empty());
    EXPECT_EQ(filesIn(), before) << "the index and its side files stay";
}

TEST_F(ViewModelCoreLaunchTest, ADamagedIndexIsSetAsideAndTheCheckStillRuns) {
    FakeCatalogueServer server(viewModelCatalogue(2));
    harness.saveConnection(server);
    // Damage the album pages of the open index (an open checks the file, so
    // the damage comes after it): another connection writes, so the open
    // one drops its page cache, and checkpoints, so the pages on disk are
    // the ones read.
    harness.seedAlbums("http://old.example", 400);
    const auto file = harness.database->path();
    {
        sqlite::Connection other(file);
        other.execute("CREATE TABLE damage_marker(x); PRAGMA wal_checkpoint(TRUNCATE);");
    }
    {
        // Opened for both reading and writing, which keeps the existing contents; output mode
        // alone would truncate the file.
        std::fstream raw(file, std::ios::in | std::ios::out | std::ios::binary);
        raw.seekp(0, std::ios::end);
        const auto size = static_cast<std::int64_t>(raw.tellp());
        ASSERT_GT(size, 64 * 1024);
        // Covers everything from 16 KiB to the end without changing the file size: a 1 MiB file
        // gets 1,048,576 - 16,384 = 1,032,192 junk bytes. The SQLite header at the start survives,
        // so the damage shows up when later pages are read. The size assertion above keeps the
        // subtraction well over zero.
        const std::string junk(static_cast<std::size_t>(size - 16 * 1024), '\xA5');
        raw.seekp(16 * 1024);
        raw.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    // Made before launch() so that the observer below is in place in time; launch() then uses this
    // same view model.
    harness.make();
    // Remembers that the error was shown at some moment. The check goes on after the index is set
    // aside, so the test does not rely on the message still being there at the end.
    bool sawCorrupt = false;
    harness.viewModel->addObserver([&](LibraryViewModel::Field field) {
        if (field == LibraryViewModel::Field::errorMessage && vm().errorMessage() &&
            vm().errorMessage()->diagnosticCode == "libraryCorrupt")
            sawCorrupt = true;
    });
    ASSERT_TRUE(launch());
    EXPECT_TRUE(sawCorrupt);
    EXPECT_EQ(harness.linesWith("[library] cache=quarantined code=libraryCorrupt").size(), 1u);
    EXPECT_EQ(harness.linesWith("[freshness] trigger=launch ").size(), 1u) << "the check still runs";
}

TEST_F(ViewModelCoreLaunchTest, ADerivedRebuildOvertakenByAReloadPublishesNothing) {
    const std::string serverID = "http://den.example";
    harness.seedAlbums(serverID, 2);
    // Only the identity is stored, as JSON bytes, and no connection is saved. The active server
    // asserted below therefore comes from this setting alone.
    harness.settings->set(LibraryViewModel::kActiveServerIdentityKey,
                          [&] {
                              const auto text = json::dump(json::encode(NadrelServer{serverID, serverID, "ann", "Den", std::nullopt}));
                              return std::vector<std::uint8_t>(text.begin(), text.end());
                          }());
    ASSERT_TRUE(launch());
    // The launch may report its end before the second reload is published. Waiting for revision 2
    // makes sure revision 1 is really outdated when the rebuild below asks for it.
    ASSERT_TRUE(harness.drainUntil([&] { return vm().presentation() && vm().presentation()->catalogRevision() == 2; }))
        << "the launch's second, knowledge-enabled reload";
    EXPECT_EQ(vm().activeServer()->id, serverID);

    int published = 0;
    // Adds 1 for a presentation change and 0 for any other field. It is attached after both
    // reloads, so the count covers the rebuilds only.
    vm().addObserver([&](LibraryViewModel::Field field) { published += field == LibraryViewModel::Field::presentation; });
    bool rebuilt = false;
    // The completion is called even though the result is dropped, so waiting for `rebuilt` proves
    // that the rebuild has ended and that the zero below is not merely early.
    vm().rebuildDerivedAndPublish(serverID, 1, [&] { rebuilt = true; });
    ASSERT_TRUE(harness.drainUntil([&] { return rebuilt; }));
    EXPECT_EQ(published, 0) << "revision 1 was overtaken by revision 2";

    // Revision 2 is the one on show, so this rebuild is accepted: one publication, with the
    // catalogue revision still 2 and the presentation revision now 1.
    ASSERT_TRUE(harness.runToEnd([&](auto done) { vm().rebuildDerivedAndPublish(serverID, 2, done); }));
    EXPECT_EQ(published, 1);
    EXPECT_EQ(vm().presentation()->catalogRevision(), 2);
    EXPECT_EQ(vm().presentation()->presentationRevision(), 1);
}

/// A main thread that hands what it is posted on to another, except that
/// what the test's own thread posts while it holds is kept aside until the
/// test hands it on: the result of work that has run, reaching the main
/// thread later. It must outlive every thread that may post to it.
class DelayingMain final : public MainExecutor {
public:
    // Must be called before anything is posted, because main_ is null until then. It is separate
    // from construction since this object has to exist before the harness that owns the target.
    void forwardTo(ManualExecutor& main) { main_ = &main; }

    void post(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            // While nothing is held, holding_ is a default thread id, which equals that of no
            // running thread, so every post goes straight on. Posts from other threads pass
            // through even during a hold.
            if (holding_ == std::this_thread::get_id()) {
                kept_.push_back(std::move(fn));
                return;
            }
        }
        main_->post(std::move(fn));
    }
    bool isCurrent() const override { return main_->isCurrent(); }

    /// Runs `work` on this thread, keeping aside what it posts.
    void runHolding(const std::function<void()>& work) {
        {
            // The lock is dropped before `work` runs: `work` posts from this same thread, and
            // post() takes the same non-recursive mutex, so keeping it would deadlock.
            std::lock_guard lock(mutex_);
            holding_ = std::this_thread::get_id();
        }
        work();
        std::lock_guard lock(mutex_);
        holding_ = {};
    }
    std::size_t kept() const {
        std::lock_guard lock(mutex_);
        return kept_.size();
    }
    void handOn() {
        std::vector<std::function<void()>> kept;
        {
            std::lock_guard lock(mutex_);
            // Swapped out under the lock and posted after it is released, so the target executor
            // is never called with mutex_ held. The kept functions go on in the order they came.
            kept.swap(kept_);
        }
        for (auto& fn : kept) main_->post(std::move(fn));
    }

private:
    ManualExecutor* main_ = nullptr;
    // Guards holding_ and kept_. main_ is not covered by it and is meant to be set once, before
    // other threads start posting.
    mutable std::mutex mutex_;
    std::thread::id holding_;
    std::vector<std::function<void()>> kept_;
};

// The launch reads the stored catalogue twice (plain, then with knowledge
// tags) while its sync commits a smaller one. The slow second read of the
// old catalogue ends after the new catalogue is shown; it must not replace it.
TEST_F(ViewModelCoreLaunchTest, ASlowReadOfAnOlderCatalogueNeverReplacesANewerOne) {
    DelayingMain main;
    ViewModelHarness h;  // after `main`: its threads end before `main` goes
    main.forwardTo(h.main);
    FakeCatalogueServer server(viewModelCatalogue(3, 3));
    const auto saved = h.saveConnection(server);
    // Same server id as the saved connection, so the sync replaces these 20 albums with the
    // server's 3. The two counts tell the old catalogue from the new one throughout the test.
    h.seedAlbums(saved.id, 20);
    auto dependencies = h.dependencies();
    // The view model is created directly, not through make(), so that its posts pass through
    // `main` while the harness still drains its own executor.
    dependencies.main = &main;
    h.viewModel = LibraryViewModel::create(std::move(dependencies));
    auto& vm = *h.viewModel;
    std::vector<std::size_t> shownAlbums;
    vm.addObserver([&](LibraryViewModel::Field field) {
        if (field == LibraryViewModel::Field::presentation && vm.presentation())
            shownAlbums.push_back(vm.presentation()->albums().size());
    });

    h.holdBlocking = true;
    bool ended = false;
    vm.bootstrap([&] { ended = true; });
    ASSERT_EQ(h.held.size(), 2u) << "the connection load and the first local read";
    h.releaseHeld(1);
    ASSERT_TRUE(h.drainUntil([&] { return vm.presentation().has_value(); }));
    ASSERT_GE(h.held.size(), 3u) << "the knowledge-enabled read is asked for next";

    // That read runs now, on the old catalogue, and reaches the main thread late.
    std::function<void()> knowledgeRead;
    {
        // Other threads may add to `held`, hence its mutex. An empty function is left in the slot,
        // so the later releaseAllHeld() does not run this read a second time.
        std::lock_guard lock(h.heldMutex);
        knowledgeRead = std::exchange(h.held.at(2), nullptr);
    }
    // Runs the read on the test's own thread, so it sees the 20 stored albums now, while its
    // single result for the main thread is kept aside.
    main.runHolding(knowledgeRead);
    ASSERT_EQ(main.kept(), 1u);

    h.releaseAllHeld();
    ASSERT_TRUE(h.drainUntil([&] { return ended; }));
    ASSERT_EQ(vm.presentation()->albums().size(), 3u);
    EXPECT_TRUE(vm.syncState().starts_with("3 albums · Navidrome ")) << vm.syncState();

    // The old result arrives only after the 3-album catalogue is shown. Were it accepted, the
    // presentation would go back to 20 albums and shownAlbums would hold a second 20.
    main.handOn();
    h.main.drain();
    EXPECT_EQ(vm.presentation()->albums().size(), 3u);
    EXPECT_EQ(vm.presentation()->artists().size(), 3u);
    EXPECT_EQ(shownAlbums.front(), 20u) << "the stored catalogue came first";
    EXPECT_EQ(std::count(shownAlbums.begin(), shownAlbums.end(), 20u), 1) << "and never again";
    // The late read carries catalogue revision 2 and the one on show is 3, so it is logged as
    // stale and dropped.
    EXPECT_EQ(h.linesWith("snapshot=stale catalog=2 derived=0 shownCatalog=3").size(), 1u);
}

// A server that was synced a moment ago and now does not answer: the launch
// shows the stored favourites with the queued changes on top, and names the
// server as not answering until a check opens a session.
TEST_F(ViewModelCoreLaunchTest, AServerThatStoppedAnsweringIsNamedAndTheStoredFavouritesShow) {
    FakeCatalogueServer server(viewModelCatalogue(2));
    const auto saved = harness.saveConnection(server);
    ASSERT_TRUE(launch());
    ASSERT_EQ(vm().syncState().rfind("2 albums · Navidrome ", 0), 0u) << vm().syncState();
    // The follow-up work has ended (this server keeps no starred list).
    ASSERT_TRUE(harness.drainUntil([&] { return !harness.linesWith("[favorites] refresh=deferred").empty(); }));
    // The first view model is let go and its posted work run out before the test writes to the
    // same favourites folder.
    harness.viewModel.reset();
    harness.main.drain();

    const auto a1 = FakeCatalogueServer::albumID(0);
    const auto a2 = FakeCatalogueServer::albumID(1);
    const auto a3 = "library/Ann/" + FakeCatalogueServer::albumID(2);
    {
        FavoriteStore store(harness.folder / "favorites");
        // Stored {a1, a3}, plus the queued star of a2, minus the queued unstar of a3, gives the
        // {a1, a2} expected below. The artist comes from the queue alone, and "elsewhere" belongs
        // to another server id, so it must not appear.
        store.replace(saved.id, FavoriteKind::album, {a1, a3});
        store.replace("http://127.0.0.1:1", FavoriteKind::album, {"elsewhere"});
        WritebackOutbox outbox(harness.folder / "favorites", harness.clock);
        outbox.enqueue(saved.id, WritebackOutbox::Kind::starAlbum, a2);
        outbox.enqueue(saved.id, WritebackOutbox::Kind::unstarAlbum, a3);
        outbox.enqueue(saved.id, WritebackOutbox::Kind::starArtist, "ar-ann");
    }
    // Every route is gone: the connection closes before any answer.
    const auto gone = [](const http::LoopbackRequest&) {
        return std::optional<FakeSubsonicServer::Reply>(
            FakeSubsonicServer::Reply{0, "", FakeSubsonicServer::Reply::Mode::close});
    };
    for (const char* endpoint : {"ping", "getScanStatus", "getOpenSubsonicExtensions", "getAlbumList2", "getArtists"})
        server.override(endpoint, gone);

    // First the probe goes unanswered; the next launch backs off without asking.
    for (const char* row : {"probe unanswered", "backing off"}) {
        SCOPED_TRACE(row);
        auto viewModel = harness.make();
        std::vector<std::string> states;
        viewModel->addObserver([&](LibraryViewModel::Field field) {
            if (field == LibraryViewModel::Field::syncState) states.push_back(viewModel->syncState());
        });
        ASSERT_TRUE(harness.runToEnd([&](auto done) { viewModel->bootstrap(done); }));
        EXPECT_EQ(states, (std::vector<std::string>{"Showing local library · checking Den…",
                                                    "Showing local library · Den did not answer"}));
        EXPECT_EQ(viewModel->availability(), LibraryAvailability::showingLibrary(true));
        EXPECT_FALSE(viewModel->errorMessage());
        EXPECT_EQ(viewModel->favoriteAlbumIDs(), (std::set<std::string>{a1, a2}));
        EXPECT_EQ(viewModel->favoriteArtistIDs(), (std::set<std::string>{"ar-ann"}));
        harness.viewModel.reset();
        harness.main.drain();
    }
    EXPECT_EQ(harness.linesWith("freshness=idle reason=probeUnavailable scan=unavailable session=none").size(), 1u);
    EXPECT_EQ(harness.linesWith("freshness=idle reason=backingOff scan=unavailable session=none").size(), 1u);
}

}  // namespace
}  // namespace nadrel::testing
