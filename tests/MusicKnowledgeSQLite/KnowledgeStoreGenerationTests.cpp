/*
 * Follows generations through their life: begun, given facts, materialised, activated, and pruned
 * once another has replaced them. The tests check the state each writer demands, how decisions and
 * external evidence enter the result, and that a failed write leaves the tables as they were.
 * Failures are injected with SQLite triggers from a second connection, and results are often
 * counted by direct SQL so that they do not rest on the store's own reads. Facts can be added only
 * while a generation is building, materialising completes it, and activation needs a completed
 * one.
 */
#include "KnowledgeStoreTestSupport.hpp"

#include "MusicKnowledgeCore/KnowledgeNormalization.hpp"
#include "MusicKnowledgeCore/StableKnowledgeID.hpp"
#include "Platform/Log/LogSink.hpp"

#include <thread>

namespace nadrel::knowledge::testing {
namespace {

using Case = MusicKnowledgeSQLiteError::Case;
constexpr auto kAlbum = KnowledgeEntityKind::album;
constexpr auto kArtist = KnowledgeEntityKind::artist;

TEST_F(KnowledgeStoreTest, FullGenerationIsReadBackFromTheActiveGeneration) {
    MusicKnowledgeSQLiteStore store(path_);
    // On a new store the reads that need an active generation raise, whereas asking for the digest
    // gives an empty optional. Setting a digest raises because there is no generation to hold it.
    expectStoreError(Case::inactiveGeneration, [&] { store.activeAssignments(); });
    expectStoreError(Case::inactiveGeneration, [&] { store.entities({}, std::nullopt); });
    EXPECT_FALSE(store.activeInputDigest());
    expectStoreError(Case::inactiveGeneration, [&] { store.setActiveInputDigest("x"); });

    // The comma splits this value into two tags, Rock and Pop. The next fact, "rock", normalises
    // to the same tag as "Rock", so that tag ends up with two facts behind it.
    const auto rockA = fact(kAlbum, "B", "genre", "Rock, Pop");
    const auto rockB = fact(kAlbum, "B", "genre", "rock", 0.25);
    const auto year = fact(kAlbum, "B", "year", "1994");
    const auto artist = fact(kArtist, "A", "style", "Shoegaze");
    const auto generation = buildActive(store, {rockA, rockB, year, artist}, 2);
    store.setActiveInputDigest("digest-1");
    EXPECT_EQ(store.activeInputDigest(), "digest-1");

    const auto facts = store.sourceFacts(generation.id);
    ASSERT_EQ(facts.size(), 4u);
    // Comparing whole facts shows that the missing weight of the first and the 0.25 of the second
    // both survive the round trip.
    EXPECT_EQ(facts[0], rockA);
    EXPECT_EQ(facts[1], rockB);

    const auto assignments = store.activeAssignments();
    // The same facts go straight through the materialiser with no decisions, so any difference
    // comes from storing or reading back. Four assignments result: Rock, Pop and one from the year
    // for album "B", and Shoegaze for artist "A".
    const auto expected = KnowledgeMaterializer(2).materialize({rockA, rockB, year, artist}, {});
    EXPECT_EQ(assignments, expected);
    ASSERT_EQ(assignments.size(), 4u);
    EXPECT_EQ(assignments.front().entity, (KnowledgeEntityRef{kAlbum, "B"}));  // album "B" before artist "A"
    EXPECT_EQ(assignments.back().entity, (KnowledgeEntityRef{kArtist, "A"}));

    const CanonicalTag rock("rock", "Rock", KnowledgeTagType::genre, 2);
    const CanonicalTag pop("pop", "Pop", KnowledgeTagType::genre, 2);
    EXPECT_EQ(store.entities({}, std::nullopt),
              (std::vector<KnowledgeEntityRef>{{kAlbum, "B"}, {kArtist, "A"}}));
    // The first list of a query holds tags an entity must have, the second tags it must not have.
    // Album "B" has both Rock and Pop; leaving out Rock keeps artist "A"; asking for and against
    // the same tag matches nothing.
    EXPECT_EQ(store.entities({{rock.id, pop.id}, {}}, generation), (std::vector<KnowledgeEntityRef>{{kAlbum, "B"}}));
    EXPECT_EQ(store.entities({{}, {rock.id}}, std::nullopt), (std::vector<KnowledgeEntityRef>{{kArtist, "A"}}));
    EXPECT_TRUE(store.entities({{rock.id}, {rock.id}}, std::nullopt).empty());

    // The entity-tag rows carry their derived identifiers and fixed values.
    const auto rowID = storesupport::entityTagRowID(generation.id, {kAlbum, "B"}, rock.id);
    // The text behind the id is spelled out here, so a change to its format fails this test.
    // Generation, entity and tag all take part, which lets two generations hold the same
    // assignment in separate rows.
    EXPECT_EQ(rowID, StableKnowledgeID::tagID("entity-tag:" + generation.id.toString() + ":album:B:" + rock.id.toString(),
                                              KnowledgeTagType::other, 1));
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_entity_tag WHERE id='" + rowID.toString() + "' AND confidence=1.0;"), 1);
    // Two evidence rows, one for each of the facts that named Rock.
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_entity_tag_evidence WHERE entity_tag_id='" + rowID.toString() +
                    "' AND reason='materialized source fact' AND contribution=1.0;"),
              2);
    // Only the second rock fact was given a weight, which leaves three of the four without one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_source_fact WHERE weight IS NULL;"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_generation WHERE completed_at IS NOT NULL AND state='active';"), 1);
}

TEST_F(KnowledgeStoreTest, WritersCheckTheGenerationState) {
    MusicKnowledgeSQLiteStore store(path_);
    const auto missing = Uuid::random();
    // The state is checked even when there are no facts to write, so a wrong identifier is
    // reported instead of being passed over.
    expectStoreError(Case::invalidGeneration, [&] { store.upsertSourceFacts({}, missing); });
    // This value claims to be building, but the store goes by its own rows, where the identifier
    // does not exist.
    expectStoreError(Case::invalidGeneration, [&] { store.materialize({missing, 1, KnowledgeGenerationState::building}); });
    expectStoreError(Case::invalidGeneration, [&] { store.validateGeneration(missing); });
    expectStoreError(Case::invalidGeneration, [&] { store.activate(missing); });

    auto generation = store.beginGeneration(1);
    store.upsertSourceFacts({}, generation.id);  // empty on building: nothing written
    // A building generation can be neither validated nor activated; it must be materialised first.
    expectStoreError(Case::invalidGeneration, [&] { store.validateGeneration(generation.id); });
    expectStoreError(Case::invalidGeneration, [&] { store.activate(generation.id); });
    store.materialize(generation);  // no facts, no decisions: complete and empty
    // Completion is final: a second materialisation, more facts and more evidence are all refused,
    // so what was validated is what gets activated.
    expectStoreError(Case::invalidGeneration, [&] { store.materialize(generation); });
    expectStoreError(Case::invalidGeneration, [&] { store.upsertSourceFacts({}, generation.id); });
    expectStoreError(Case::invalidGeneration,
                     [&] { store.addExternalEvidence(Uuid::random(), {}, generation.id); });
    EXPECT_TRUE(store.validateGeneration(generation.id));
    store.activate(generation.id);
    // Activation takes a completed generation, and one that is already active no longer counts as
    // such.
    expectStoreError(Case::invalidGeneration, [&] { store.activate(generation.id); });
    // An active generation without assignments reads as empty; the inactiveGeneration error is
    // kept for having none active at all.
    EXPECT_TRUE(store.activeAssignments().empty());
    EXPECT_TRUE(store.entities({}, std::nullopt).empty());

    // entities needs the active generation when one is named.
    auto next = buildActive(store, {fact(kAlbum, "x", "genre", "Rock")});
    // The first generation was replaced by the one just built, so naming it raises instead of
    // answering from the newer data.
    expectStoreError(Case::inactiveGeneration, [&] { store.entities({}, generation); });
    EXPECT_EQ(store.entities({}, next).size(), 1u);
}

TEST_F(KnowledgeStoreTest, FactsMoveBetweenGenerationsAndTagsKeepTheirFirstName) {
    MusicKnowledgeSQLiteStore store(path_);
    auto first = store.beginGeneration(1);
    auto shared = fact(kAlbum, "a", "genre", "hip hop");
    store.upsertSourceFacts({shared}, first.id);
    store.materialize(first);
    auto second = store.beginGeneration(1);
    // Only the raw value changes. The fact keeps its id, so writing it under the second generation
    // updates the existing row.
    shared.rawValue = "HIP_HOP";
    store.upsertSourceFacts({shared}, second.id);
    // One row in total: the fact left the first generation, took the new raw value and now belongs
    // to the second.
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_source_fact;"), 1);
    EXPECT_TRUE(store.sourceFacts(first.id).empty());
    EXPECT_EQ(store.sourceFacts(second.id).at(0).rawValue, "HIP_HOP");

    // Write a tag first under another name, then let the materialiser meet it.
    {
        sqlite::Connection db(path_);
        // The tag id follows from the key and not from the display name, so this object finds the
        // row already stored for "hip hop".
        const CanonicalTag odd("hip-hop", "HIP-hop (first)", KnowledgeTagType::genre, 1);
        auto statement = db.prepare(
            "UPDATE knowledge_canonical_tag SET canonical_name=? WHERE id=?;");
        statement.bindAll(odd.canonicalName, odd.id.toString());
        statement.run();
    }
    // "HIP_HOP" normalises to the key "hip-hop" again. The materialiser meets the existing tag and
    // must leave its stored name alone, or a later spelling would rename it for every entity.
    store.materialize(second);
    // The two generations name the same tag on the same entity by different rows.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM knowledge_entity_tag;"), 2);
    store.activate(second.id);
    const auto assignments = store.activeAssignments();
    ASSERT_EQ(assignments.size(), 1u);
    EXPECT_EQ(assignments[0].tag.canonicalName, "HIP-hop (first)");
    // An empty name gives the same id, which confirms that the name takes no part in it.
    EXPECT_EQ(assignments[0].tag.id, CanonicalTag("hip-hop", "", KnowledgeTagType::genre, 1).id);
}

TEST_F(KnowledgeStoreTest, OverridesAndExternalEvidence) {
    MusicKnowledgeSQLiteStore store(path_);
    const auto rockFact = fact(kAlbum, "a", "genre", "Rock");
    const auto jazzFact = fact(kAlbum, "b", "genre", "Jazz");
    // Building first stores the tags Rock and Jazz. Without them the decisions below would break
    // their foreign key.
    buildActive(store, {rockFact, jazzFact});
    const CanonicalTag rock("rock", "Rock", KnowledgeTagType::genre, 1);
    const CanonicalTag jazz("jazz", "Jazz", KnowledgeTagType::genre, 1);

    store.setUserOverride(KnowledgeOverride::exclude, {kAlbum, "a"}, rock.id);
    store.setUserOverride(KnowledgeOverride::include, {kAlbum, "a"}, jazz.id);
    // Entity and tag together identify a decision, so the next call replaces this one instead of
    // adding to it.
    store.setUserOverride(KnowledgeOverride::none, {kArtist, "z"}, rock.id);
    store.setUserOverride(KnowledgeOverride::include, {kArtist, "z"}, rock.id);  // replaces "none"
    store.setUserOverride(KnowledgeOverride::none, {kArtist, "y"}, jazz.id);
    const auto overrides = store.userOverrides();
    // Four decisions remain: two for album "a", one for artist "z" and one for artist "y", the
    // last being the single "none".
    ASSERT_EQ(overrides.size(), 4u);
    EXPECT_EQ(std::count_if(overrides.begin(), overrides.end(),
                            [](const auto& o) { return o.value == KnowledgeOverride::none; }),
              1);
    // Decisions act at the next materialisation, not on rows already written.
    EXPECT_EQ(store.activeAssignments().size(), 2u);

    store.rebuildFromActiveGeneration();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& assignment : store.activeAssignments())
        got.emplace_back(assignment.entity.id, assignment.tag.canonicalName);
    // Album "a" loses Rock to the exclusion and gains Jazz from the inclusion, "b" keeps its
    // derived Jazz, and "z" has Rock by decision alone with no fact. The "none" for "y" adds
    // nothing.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"a", "Jazz"}, {"b", "Jazz"}, {"z", "Rock"}}));

    // External evidence: kept pairs are ignored, and references must exist.
    auto building = store.beginGeneration(1);
    const auto extra = fact(kAlbum, "a", "mood", "calm");
    store.upsertSourceFacts({extra}, building.id);
    // The rebuild made a new generation active, and row ids contain the generation id, so the
    // current one has to be looked up again.
    const auto active = *Uuid::parse(*store.activeGenerationID());
    const auto rowID = storesupport::entityTagRowID(active, {kAlbum, "a"}, jazz.id);
    // The same fact is passed twice and must give one row. The assignment belongs to the active
    // generation and the fact to the building one, which is allowed.
    store.addExternalEvidence(rowID, {extra.id, extra.id}, building.id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_entity_tag_evidence WHERE reason='external evidence';"), 1);
    expectStoreError(Case::sqlite, [&] { store.addExternalEvidence(rowID, {Uuid::random()}, building.id); });
}

// Nobody reads a generation once another is active; only one begun after
// the active one may still be under way.
TEST_F(KnowledgeStoreTest, PruningKeepsTheActiveAndOneBegunAfterIt) {
    MusicKnowledgeSQLiteStore store(path_);
    EXPECT_EQ(store.pruneGenerations(), 0);
    // Without an active generation only the newest begun survives.
    store.beginGeneration(1);
    store.beginGeneration(1);
    const auto newest = store.beginGeneration(1);
    // Three were begun and none is active, so the two older ones go.
    EXPECT_EQ(store.pruneGenerations(), 2);
    EXPECT_EQ(store.generationCount(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_generation WHERE id='" + newest.id.toString() + "';"), 1);

    // Activation prunes as well, so the leftover building generation disappears without a separate
    // call.
    auto first = buildActive(store, {fact(kAlbum, "a", "genre", "Rock")});
    EXPECT_EQ(store.generationCount(), 1) << "the building generation begun before it went";
    const CanonicalTag rock("rock", "Rock", KnowledgeTagType::genre, 1);
    // This decision is what keeps the Rock tag in use once the facts naming it are gone.
    store.setUserOverride(KnowledgeOverride::include, {kArtist, "keep"}, rock.id);
    auto second = buildActive(store, {fact(kAlbum, "a", "genre", "Jazz")});
    EXPECT_EQ(store.generationCount(), 1) << "the one active before it went";
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_generation WHERE id='" + first.id.toString() + "';"), 0);

    const auto underWay = store.beginGeneration(1);
    store.upsertSourceFacts({fact(kAlbum, "b", "genre", "Soul")}, underWay.id);
    // The generation under way was begun after the active one, so it stays and there is nothing to
    // remove.
    EXPECT_EQ(store.pruneGenerations(), 0);
    EXPECT_EQ(store.generationCount(), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_generation WHERE id='" + second.id.toString() + "';"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_source_fact;"), 2);
    // "Rock" is named only by the decision now, and survives.
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_canonical_tag WHERE canonical_key='rock';"), 1);
    // Rock and Jazz only: Soul has no tag yet because its generation was not materialised.
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_canonical_tag;"), 2);

    // A generation begun after the one under way is activated first: the
    // one under way is now older than the active one and goes.
    store.rebuildFromActiveGeneration();
    EXPECT_EQ(store.generationCount(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_generation WHERE id='" + underWay.id.toString() + "';"), 0);
    // The Soul fact went with its generation, leaving the Jazz fact of the active one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_source_fact;"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_generation WHERE state='active';"), 1);
}

// The activation and its pruning share one transaction; a pruning step that
// fails undoes only itself: the new generation is active, the failure is
// logged, and the generation that could not go stays for the next pruning.
TEST_F(KnowledgeStoreTest, AFailedPruneKeepsTheActivationAndTheGeneration) {
    MusicKnowledgeSQLiteStore store(path_);
    const auto first = buildActive(store, {fact(kAlbum, "a", "genre", "Rock")});
    {
        sqlite::Connection db(path_);
        // The trigger blocks deleting facts of the first generation alone, so writing and
        // activating the second one is not disturbed.
        db.execute("CREATE TRIGGER keep_first BEFORE DELETE ON knowledge_source_fact WHEN OLD.generation_id='" +
                   first.id.toString() + "' BEGIN SELECT RAISE(ABORT,'injected'); END;");
    }
    // The capture has to be in place before the next activation, since that is when the failed
    // pruning is logged.
    log::ScopedCapture capture;
    const auto second = buildActive(store, {fact(kAlbum, "a", "genre", "Funk")});
    EXPECT_EQ(store.activeGenerationID(), second.id.toString());
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_generation WHERE state='active';"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_generation WHERE id='" + first.id.toString() + "';"), 1);
    // The first generation's assignment is still there, so the failed step was undone as a whole
    // and did not leave the generation half deleted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_entity_tag WHERE generation_id='" + first.id.toString() + "';"), 1);
    EXPECT_EQ(store.generationCount(), 2);
    EXPECT_EQ(capture.sink().linesContaining("state=prune-failed").size(), 1u);

    {
        sqlite::Connection db(path_);
        db.execute("DROP TRIGGER keep_first;");
    }
    // With the obstacle gone, the next pruning removes the generation that was left behind.
    EXPECT_EQ(store.pruneGenerations(), 1);
    EXPECT_EQ(store.generationCount(), 1);
}

TEST_F(KnowledgeStoreTest, FailedWritesLeaveTheFileAsItWas) {
    MusicKnowledgeSQLiteStore store(path_);
    const auto active = buildActive(store, {fact(kAlbum, "a", "genre", "Rock")});
    store.setActiveInputDigest("before");
    auto building = store.beginGeneration(1);
    // Two albums are needed: "a" can be materialised, while "boom" sets off the tag trigger below
    // and makes the same operation fail.
    store.upsertSourceFacts({fact(kAlbum, "a", "genre", "Jazz"), fact(kAlbum, "boom", "genre", "Funk")}, building.id);
    {
        // Injected failures: SQLite aborts the statement, as a full disk would.
        sqlite::Connection db(path_);
        db.execute(
            "CREATE TRIGGER fail_fact BEFORE INSERT ON knowledge_source_fact WHEN NEW.raw_value='fail' "
            "BEGIN SELECT RAISE(ABORT,'injected'); END;"
            "CREATE TRIGGER fail_tag BEFORE INSERT ON knowledge_entity_tag WHEN NEW.entity_id='boom' "
            "BEGIN SELECT RAISE(ABORT,'injected'); END;"
            "CREATE TRIGGER fail_active BEFORE UPDATE ON knowledge_active_generation "
            "BEGIN SELECT RAISE(ABORT,'injected'); END;");
    }
    // Taken after the triggers are created and just before the first failing write, so later dumps
    // differ only if a failed call left something behind.
    const auto before = dumpTables();

    expectStoreError(Case::sqlite, [&] {
        // The first fact is acceptable and the second aborts. Neither may remain, so the whole
        // list has to be one transaction.
        store.upsertSourceFacts({fact(kAlbum, "c", "genre", "Soul"), fact(kAlbum, "d", "genre", "fail")}, building.id);
    });
    EXPECT_EQ(dumpTables(), before);

    try {
        store.materialize(building);
        ADD_FAILURE() << "materialised";
    } catch (const MusicKnowledgeSQLiteError& error) {
        // Comparing the whole error, and not just its case, shows that SQLite's own message
        // reaches the caller.
        EXPECT_EQ(error, MusicKnowledgeSQLiteError::sqlite("injected"));
    }
    EXPECT_EQ(dumpTables(), before);

    {
        sqlite::Connection db(path_);
        db.execute("DROP TRIGGER fail_tag;");
    }
    // This succeeds only because the failed attempt left the generation in its building state with
    // its facts in place.
    store.materialize(building);
    // Materialising has changed the tables, so the activation needs a new snapshot to be compared
    // with.
    const auto beforeActivate = dumpTables();
    expectStoreError(Case::sqlite, [&] { store.activate(building.id); });
    EXPECT_EQ(dumpTables(), beforeActivate);
    // The old generation must still be active with its digest. A half-done activation could leave
    // two active generations or none.
    EXPECT_EQ(store.activeGenerationID(), active.id.toString());
    EXPECT_EQ(store.activeInputDigest(), "before");
    // The failed writers left the connection enforcing references again.
    expectStoreError(Case::sqlite,
                     [&] { store.setUserOverride(KnowledgeOverride::include, {kAlbum, "a"}, Uuid::random()); });
}

// The bulk writers and the activation run without SQLite's per-row reference
// checks; what they write must still hold every reference, through rebuilds
// that prune generations holding decisions and external evidence, and the
// checks must be back on for every other writer afterwards.
TEST_F(KnowledgeStoreTest, GenerationsLeaveNoDanglingReference) {
    MusicKnowledgeSQLiteStore store(path_);
    const CanonicalTag rock("rock", "Rock", KnowledgeTagType::genre, 1);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        auto building = store.beginGeneration(1);
        const auto extra = fact(kAlbum, "x" + std::to_string(round), "mood", "calm");
        store.upsertSourceFacts({fact(kAlbum, "a", "genre", "Rock"), fact(kAlbum, "b", "year", "1994"), extra},
                                building.id);
        // Round 0 has no active generation yet, so the evidence link is made in rounds 1 to 3.
        if (const auto active = store.activeGenerationID()) {
            // Evidence that ties the active generation's row to a fact of the
            // one being built: pruning either must take it along.
            const auto row = storesupport::entityTagRowID(*Uuid::parse(*active), {kAlbum, "a"}, rock.id);
            store.addExternalEvidence(row, {extra.id}, building.id);
        }
        store.materialize(building);
        store.activate(building.id);
        // Placed after the activation because in round 0 the Rock tag does not exist before
        // materialising. From round 1 on the decision also feeds the generation being built.
        store.setUserOverride(KnowledgeOverride::include, {kArtist, "z"}, rock.id);

        sqlite::Connection db(path_);
        auto check = db.prepare("PRAGMA foreign_key_check;");
        EXPECT_FALSE(check.step()) << "dangling reference in " << check.text(0);
        // An unknown tag is refused only while foreign keys are enforced, which shows that the
        // store's connection has its checks back on.
        expectStoreError(Case::sqlite,
                         [&] { store.setUserOverride(KnowledgeOverride::include, {kAlbum, "a"}, Uuid::random()); });
    }
    EXPECT_EQ(store.generationCount(), 1);
    // The last round's evidence named a row of the generation it replaced,
    // and went with it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM knowledge_entity_tag_evidence WHERE reason='external evidence';"), 0);
}

TEST_F(KnowledgeStoreTest, ConcurrentCallersSeeWholeOperations) {
    MusicKnowledgeSQLiteStore store(path_);
    // Something must be active before the threads start, or the first readers would raise and be
    // counted as failures.
    buildActive(store, {fact(kAlbum, "a", "genre", "Rock")});
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // Thread 0 rebuilds five times while threads 1 to 3 read five times each. A reader should
        // see either the old or the new generation; an empty result would mean it caught a switch
        // half done.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                try {
                    // One rebuilding writer: two concurrent rebuilds may prune
                    // each other's building generation, by design.
                    if (t == 0) {
                        buildActive(store, {fact(kAlbum, "a" + std::to_string(round), "genre", "Rock, Pop")});
                    } else {
                        const auto assignments = store.activeAssignments();
                        if (assignments.empty()) ++failures;
                    }
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(store.generationCount(), 2);
}

}  // namespace
}  // namespace nadrel::knowledge::testing
