/*
 * Checks how source facts and manual overrides become tag assignments, and how tags that occur
 * together are ranked. The materializer tests build facts with known ids, then look at the tag,
 * entity and evidence of each assignment, at the order of the result and at the effect of
 * overrides. The graph test works on bare tag ids per entity and a separate tag list that turns
 * ids back into names. Expected tags are built with the same taxonomy version as the materializer,
 * since the version is part of a tag's id.
 */
#include "MusicKnowledgeCore/KnowledgeMaterializer.hpp"
#include "MusicKnowledgeCore/KnowledgeNormalization.hpp"
#include "MusicKnowledgeCore/KnowledgeTagGraph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace nadrel::knowledge {
namespace {

constexpr std::int64_t kTaxonomy = 3;

// The id has to be valid UUID text, because the parse result is dereferenced without a check.
SourceFact fact(const char* id, KnowledgeEntityRef entity, std::string field, std::string value) {
    return SourceFact{*Uuid::parse(id), std::move(entity), "library", std::move(field), std::move(value), std::nullopt};
}

// Builds the key through the same normalization as fact values, so "Rock" here and "rock" in a
// fact lead to the same id.
CanonicalTag tagOf(const std::string& name, KnowledgeTagType type) {
    return CanonicalTag(KnowledgeNormalization::canonicalKey(name), name, type, kTaxonomy);
}

const KnowledgeEntityRef kAlbum{KnowledgeEntityKind::album, "al"};
const KnowledgeEntityRef kOtherAlbum{KnowledgeEntityKind::album, "al-2"};
// The ids sort in the reverse of their numbering: 03... before A2... before F1.... Evidence left
// in input order would therefore fail the check on the Rock tag.
const char* const kF1 = "F1000000-0000-4000-8000-000000000000";
const char* const kF2 = "A2000000-0000-4000-8000-000000000000";
const char* const kF3 = "03000000-0000-4000-8000-000000000000";

TEST(KnowledgeMaterializer, GathersEvidencePerEntityAndTag) {
    const KnowledgeMaterializer materializer(kTaxonomy);
    EXPECT_TRUE(materializer.materialize({}, {}).empty());
    // A title maps to no specific tag type, so it gives no assignment even when its value reads
    // like a genre.
    EXPECT_TRUE(materializer.materialize({fact(kF1, kAlbum, "title", "Rock")}, {}).empty());

    // "rock, Pop" is split into two values. Rock is then backed by both facts and Pop by the
    // second alone, which gives two assignments rather than three.
    const auto twoFacts =
        materializer.materialize({fact(kF1, kAlbum, "genre", "Rock"), fact(kF2, kAlbum, "genre", "rock, Pop")}, {});
    ASSERT_EQ(twoFacts.size(), 2u);
    // Looked up by name because assignments of one entity are ordered by tag id, a hash that says
    // nothing about the names.
    const auto rock = std::find_if(twoFacts.begin(), twoFacts.end(), [](auto& a) { return a.tag.canonicalName == "Rock"; });
    const auto pop = std::find_if(twoFacts.begin(), twoFacts.end(), [](auto& a) { return a.tag.canonicalName == "Pop"; });
    ASSERT_NE(rock, twoFacts.end());
    ASSERT_NE(pop, twoFacts.end());
    EXPECT_EQ(rock->evidenceFactIDs, (std::vector<Uuid>{*Uuid::parse(kF2), *Uuid::parse(kF1)}));
    EXPECT_EQ(pop->evidenceFactIDs, (std::vector<Uuid>{*Uuid::parse(kF2)}));
    EXPECT_EQ(rock->tag, tagOf("Rock", KnowledgeTagType::genre));

    // One fact that names the same tag twice counts as evidence once.
    const auto repeated = materializer.materialize({fact(kF1, kAlbum, "genre", "rock; Rock")}, {});
    ASSERT_EQ(repeated.size(), 1u);
    EXPECT_EQ(repeated[0].evidenceFactIDs.size(), 1u);

    // The year 1994 becomes "1990s", the same era tag that the decade fact names directly, so both
    // facts support one assignment.
    const auto era =
        materializer.materialize({fact(kF1, kAlbum, "year", "1994"), fact(kF2, kAlbum, "decade", "1990s")}, {});
    ASSERT_EQ(era.size(), 1u);
    EXPECT_EQ(era[0].tag.canonicalName, "1990s");
    EXPECT_EQ(era[0].tag.type, KnowledgeTagType::era);
    EXPECT_EQ(era[0].evidenceFactIDs.size(), 2u);

    // Genre Jazz and style Jazz share a key but not a type, so they stay two tags. The other album
    // gets the genre tag with the same id, since the entity plays no part in it.
    const auto types =
        materializer.materialize({fact(kF1, kAlbum, "genre", "Jazz"), fact(kF2, kAlbum, "style", "Jazz"),
                                  fact(kF3, kOtherAlbum, "genre", "jazz")},
                                 {});
    ASSERT_EQ(types.size(), 3u);
    EXPECT_NE(types[0].tag.id, types[1].tag.id);
    EXPECT_EQ(types[2].entity, kOtherAlbum);
    EXPECT_EQ(types[2].tag.id, tagOf("Jazz", KnowledgeTagType::genre).id);
}

TEST(KnowledgeMaterializer, ResultDoesNotDependOnFactOrder) {
    std::vector<SourceFact> facts;
    // The entities are listed out of order, and the id "9" is used by both an artist and an album,
    // so sorting has to look at the kind before the id.
    const std::vector<KnowledgeEntityRef> entities = {{KnowledgeEntityKind::track, "1"},
                                                      {KnowledgeEntityKind::artist, "9"},
                                                      {KnowledgeEntityKind::album, "9"},
                                                      {KnowledgeEntityKind::album, "10"}};
    const std::vector<std::pair<std::string, std::string>> values = {
        {"genre", "Rock, Pop"}, {"style", "Shoegaze"}, {"year", "1991"}, {"genre", "rock"}, {"mood", "calm"}};
    // Each entity gets Rock from two facts, so the order of evidence is exercised as well as the
    // order of tags.
    for (const auto& entity : entities)
        for (const auto& [field, value] : values)
            facts.push_back(SourceFact{Uuid::random(), entity, "library", field, value, std::nullopt});

    const KnowledgeMaterializer materializer(kTaxonomy);
    const auto expected = materializer.materialize(facts, {});
    ASSERT_FALSE(expected.empty());
    // Albums first, "10" before "9" (code points), then artists, then tracks.
    EXPECT_EQ(expected.front().entity, (KnowledgeEntityRef{KnowledgeEntityKind::album, "10"}));
    EXPECT_EQ(expected.back().entity.kind, KnowledgeEntityKind::track);
    for (std::size_t i = 1; i < expected.size(); ++i) {
        const auto& a = expected[i - 1];
        const auto& b = expected[i];
        if (a.entity == b.entity) {
            EXPECT_LT(a.tag.id, b.tag.id);
        }
    }
    // The fixed seed starts the generator from the same state on every run. The fact ids stay
    // random, but each travels with its fact through the shuffle.
    std::mt19937 random(20240601);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(facts.begin(), facts.end(), random);
        EXPECT_EQ(materializer.materialize(facts, {}), expected);
    }
}

TEST(KnowledgeMaterializer, AppliesOverridesInOrder) {
    const KnowledgeMaterializer materializer(kTaxonomy);
    const auto rock = tagOf("Rock", KnowledgeTagType::genre);
    const auto jazz = tagOf("Jazz", KnowledgeTagType::genre);
    const std::vector<SourceFact> facts = {fact(kF1, kAlbum, "genre", "Rock")};
    const KnowledgeEntityRef stranger{KnowledgeEntityKind::artist, "nobody"};
    const auto base = materializer.materialize(facts, {});

    struct Row {
        const char* name;
        std::vector<KnowledgeTagOverride> overrides;
        std::vector<std::pair<KnowledgeEntityRef, std::string>> expected;  // entity, tag name
    };
    // Overrides apply in list order, so the last one for the same entity and tag decides. They can
    // also add a tag to an entity that has no facts, while excluding something absent changes
    // nothing.
    const std::vector<Row> rows = {
        {"none changes nothing", {{kAlbum, rock, KnowledgeOverride::none}}, {{kAlbum, "Rock"}}},
        {"exclude of a missing tag", {{kAlbum, jazz, KnowledgeOverride::exclude}}, {{kAlbum, "Rock"}}},
        {"exclude for an entity without facts", {{stranger, rock, KnowledgeOverride::exclude}}, {{kAlbum, "Rock"}}},
        {"exclude removes", {{kAlbum, rock, KnowledgeOverride::exclude}}, {}},
        {"include adds", {{kAlbum, jazz, KnowledgeOverride::include}}, {{kAlbum, "Jazz"}, {kAlbum, "Rock"}}},
        {"include for an entity without facts", {{stranger, jazz, KnowledgeOverride::include}},
         {{kAlbum, "Rock"}, {stranger, "Jazz"}}},
        {"exclude after include", {{kAlbum, jazz, KnowledgeOverride::include}, {kAlbum, jazz, KnowledgeOverride::exclude}},
         {{kAlbum, "Rock"}}},
        {"include after exclude", {{kAlbum, rock, KnowledgeOverride::exclude}, {kAlbum, rock, KnowledgeOverride::include}},
         {{kAlbum, "Rock"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = materializer.materialize(facts, row.overrides);
        std::vector<std::pair<KnowledgeEntityRef, std::string>> got;
        for (const auto& assignment : result) got.emplace_back(assignment.entity, assignment.tag.canonicalName);
        // Both sides are sorted by entity and name, because the materializer orders by tag id and
        // a row cannot easily state that order.
        std::sort(got.begin(), got.end());
        auto expected = row.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }

    // Include over an existing tag keeps its evidence and takes the
    // override's tag value; include after exclude comes back with none.
    CanonicalTag renamed = rock;
    // The id was derived when the tag was constructed, so changing the name leaves it alone and
    // the include still meets the existing Rock assignment.
    renamed.canonicalName = "ROCK (mine)";
    const auto kept = materializer.materialize(facts, {{kAlbum, renamed, KnowledgeOverride::include}});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].tag.canonicalName, "ROCK (mine)");
    EXPECT_EQ(kept[0].evidenceFactIDs, base[0].evidenceFactIDs);
    const auto back = materializer.materialize(
        facts, {{kAlbum, rock, KnowledgeOverride::exclude}, {kAlbum, rock, KnowledgeOverride::include}});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].evidenceFactIDs.empty());
}

TEST(KnowledgeTagGraph, RanksCoOccurringTags) {
    const auto x = tagOf("X-Ray", KnowledgeTagType::genre);
    const auto y = tagOf("Yankee", KnowledgeTagType::genre);
    const auto z = tagOf("Zulu", KnowledgeTagType::genre);
    const KnowledgeEntityRef a{KnowledgeEntityKind::album, "A"};
    const KnowledgeEntityRef b{KnowledgeEntityKind::album, "B"};
    const KnowledgeEntityRef c{KnowledgeEntityKind::album, "C"};
    // x is on A, B and C, y is on A and B, and z is on B and C. The counts expected below follow
    // from this.
    const KnowledgeTagGraph graph({{a, {x.id, y.id}}, {b, {x.id, y.id, z.id}}, {c, {x.id, z.id}}}, {x, y, z});

    const auto names = [](const std::vector<CanonicalTag>& tags) {
        std::vector<std::string> out;
        for (const auto& tag : tags) out.push_back(tag.canonicalName);
        return out;
    };
    using Names = std::vector<std::string>;
    // y and z each share two entities with x, and this tie comes out as Yankee before Zulu. The
    // queried tag x itself is left out.
    EXPECT_EQ(names(graph.relatedTags({{x.id}, {}}, 10)), (Names{"Yankee", "Zulu"}));
    // Only A has x without z, and the one other tag it carries is y.
    EXPECT_EQ(names(graph.relatedTags({{x.id}, {z.id}}, 10)), (Names{"Yankee"}));
    EXPECT_EQ(names(graph.relatedTags({{x.id}, {}}, 0)), Names{});
    // An empty query matches every entity, so the ranking covers all tags: x with three, then y
    // and z with two each.
    EXPECT_EQ(names(graph.relatedTags({}, 10)), (Names{"X-Ray", "Yankee", "Zulu"}));
    EXPECT_EQ(names(graph.relatedTags({}, 1)), (Names{"X-Ray"}));

    // An identifier without a tag still takes its place in the ranking.
    const auto unknown = tagOf("Unknown", KnowledgeTagType::mood);
    // x and the unknown id both count two and y counts one. With a limit of 2 the unknown id uses
    // up a place and then drops out for want of a tag, leaving only X-Ray. A limit of 3 is needed
    // to reach Yankee.
    const KnowledgeTagGraph partial({{a, {x.id, unknown.id}}, {b, {x.id, unknown.id}}, {c, {y.id}}}, {x, y});
    EXPECT_EQ(names(partial.relatedTags({}, 2)), (Names{"X-Ray"}));
    EXPECT_EQ(names(partial.relatedTags({}, 3)), (Names{"X-Ray", "Yankee"}));
}

}  // namespace
}  // namespace nadrel::knowledge
