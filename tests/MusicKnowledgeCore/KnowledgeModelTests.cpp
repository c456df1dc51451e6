/*
 * Checks the value types of the knowledge model: how tag ids are derived, what equality and
 * hashing look at, what JSON decoding accepts or refuses, how a tag query matches and how
 * generations change state. A recurring rule is that constructors derive or sort values while
 * decoding keeps what the JSON says, so stored data comes back unchanged. Decoding a malformed
 * value throws instead of filling in a default. The last test follows a generation from validation
 * through activation to the check that it is the active one.
 */
#include "MusicKnowledgeCore/CanonicalTag.hpp"
#include "MusicKnowledgeCore/KnowledgeGenerationLifecycle.hpp"
#include "MusicKnowledgeCore/KnowledgeTagAssignment.hpp"
#include "MusicKnowledgeCore/KnowledgeTagOverride.hpp"
#include "MusicKnowledgeCore/SourceFact.hpp"
#include "MusicKnowledgeCore/StableKnowledgeID.hpp"
#include "MusicKnowledgeCore/TagQuery.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace nadrel::knowledge {
namespace {

// For literals known to be valid only, as the parse result is dereferenced unchecked.
Uuid uuid(const char* text) { return *Uuid::parse(text); }

// The id is a hash of the name text, which joins version, type and lower-cased key. Rock and rock
// therefore agree, while another type or version gives another id. The literal ids pin the
// derivation: changing the text format would change the id of every tag.
TEST(StableKnowledgeID, ReproducesTheWorkedExamples) {
    EXPECT_EQ(StableKnowledgeID::nameText("Rock", KnowledgeTagType::genre, 2), "sorvan.tag.v2:genre:rock");
    EXPECT_EQ(StableKnowledgeID::tagID("Rock", KnowledgeTagType::genre, 2).toString(),
              "DBD803A6-992A-5E9C-B0E8-F62FF7C8FAFC");
    EXPECT_EQ(StableKnowledgeID::tagID("rock", KnowledgeTagType::genre, 2).toString(),
              "DBD803A6-992A-5E9C-B0E8-F62FF7C8FAFC");
    EXPECT_EQ(StableKnowledgeID::tagID("Rock", KnowledgeTagType::style, 2).toString(),
              "5BF2875C-33B0-5D31-8336-27A8B2F722FE");
    EXPECT_EQ(StableKnowledgeID::tagID("Rock", KnowledgeTagType::genre, 1).toString(),
              "FEEAF4AE-5C97-5E2C-ADD6-91B2DA0E3F14");
    EXPECT_EQ(StableKnowledgeID::nameText("", KnowledgeTagType::other, -3), "sorvan.tag.v-3:other:");
    // Full lower-case mapping: the key's letters are folded before hashing.
    EXPECT_EQ(StableKnowledgeID::nameText("STRASSE \u0130", KnowledgeTagType::genre, 1),
              "sorvan.tag.v1:genre:strasse i\u0307");
}

TEST(StableKnowledgeID, EveryIdentifierIsMarkedVersionFiveRfcVariant) {
    // Includes an empty key and bytes that are not valid UTF-8, since deriving an id has to work
    // for any string.
    const std::vector<std::string> keys = {"", "rock", "Drum-And-Bass", "圣诞节", "entity-tag:x", "\xff\xfe"};
    for (const auto& key : keys) {
        for (auto type : kAllKnowledgeTagTypes) {
            for (std::int64_t version : {-1, 0, 1, 2, 1000}) {
                const std::string text = StableKnowledgeID::tagID(key, type, version).toString();
                SCOPED_TRACE(text);
                ASSERT_EQ(text.size(), 36u);
                // In the 36-character form, position 14 holds the version digit. Position 19, the
                // first digit of the fourth group, holds the variant, whose top bits 10 allow only
                // 8, 9, A or B.
                EXPECT_EQ(text[14], '5');
                EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
            }
        }
    }
}

TEST(CanonicalTag, ConstructorDerivesTheIdentifierAndKeepsTheLetters) {
    const CanonicalTag upper("Rock", "Rock", KnowledgeTagType::genre, 2);
    const CanonicalTag lower("rock", "Rock", KnowledgeTagType::genre, 2);
    EXPECT_EQ(upper.id, lower.id);
    EXPECT_EQ(upper.canonicalKey, "Rock");
    // The ids are equal, but the key keeps its original letters and takes part in equality.
    // Compare ids, not whole tags, to ask whether two tags are the same.
    EXPECT_NE(upper, lower);
    EXPECT_NE(upper.id, CanonicalTag("rock", "Rock", KnowledgeTagType::style, 2).id);
    EXPECT_NE(upper.id, CanonicalTag("rock", "Rock", KnowledgeTagType::genre, 1).id);

    // Decoding keeps the identifier it is given, even one that does not match.
    auto json = json::Json(upper);
    // Recomputing the id on decoding would replace this value and break references to tags stored
    // under it.
    json["id"] = "00000000-0000-0000-0000-000000000001";
    const auto decoded = json::decode<CanonicalTag>(json);
    EXPECT_EQ(decoded.id.toString(), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(json::decode<CanonicalTag>(json::Json(upper)), upper);
}

TEST(SourceFact, WeightIsOptionalInJsonAndInEquality) {
    const SourceFact plain{uuid("11111111-1111-4111-8111-111111111111"),
                           {KnowledgeEntityKind::album, "al-1"},
                           "library",
                           "genre",
                           "Rock",
                           std::nullopt};
    const auto encoded = json::Json(plain);
    // An absent weight is left out of the JSON rather than written as null.
    EXPECT_FALSE(encoded.contains("weight"));
    EXPECT_EQ(encoded["id"], "11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(encoded["entity"]["kind"], "album");
    EXPECT_EQ(json::decode<SourceFact>(encoded), plain);

    SourceFact zero = plain;
    zero.weight = 0.0;
    SourceFact negativeZero = plain;
    negativeZero.weight = -0.0;
    // A missing weight and a weight of zero are different values, so code must not treat zero as
    // "no weight".
    EXPECT_NE(zero, plain);
    EXPECT_EQ(zero, negativeZero);
    const std::hash<SourceFact> hash;
    // 0.0 and -0.0 compare equal although their bits differ, so the hash has to treat them alike
    // or unordered containers would hold equal facts twice.
    EXPECT_EQ(hash(zero), hash(negativeZero));
    EXPECT_NE(hash(zero), hash(plain));
    EXPECT_EQ(json::decode<SourceFact>(json::Json(zero)), zero);

    // Lower-case identifiers are accepted on the way in.
    auto lower = encoded;
    // The final letter "a" is the only character whose case can show that output is written in
    // upper case.
    lower["id"] = "11111111-1111-4111-8111-11111111111a";
    EXPECT_EQ(json::decode<SourceFact>(lower).id.toString(), "11111111-1111-4111-8111-11111111111A");
}

TEST(KnowledgeJson, RefusesTheWholeValueOnBadInput) {
    const SourceFact fact{uuid("11111111-1111-4111-8111-111111111111"),
                          {KnowledgeEntityKind::track, "t"},
                          "s",
                          "genre",
                          "Rock",
                          0.5};
    const auto good = json::Json(fact);
    struct Row {
        const char* name;
        std::function<void(json::Json&)> damage;
    };
    // Each row damages a fresh copy of a good fact in one place, so the exception can only come
    // from that change. "Album" fails because kind names are case-sensitive, and "0.5" fails
    // because text is not converted to a number.
    const std::vector<Row> rows = {
        {"missing id", [](json::Json& j) { j.erase("id"); }},
        {"missing rawValue", [](json::Json& j) { j.erase("rawValue"); }},
        {"missing entity kind", [](json::Json& j) { j["entity"].erase("kind"); }},
        {"bad uuid", [](json::Json& j) { j["id"] = "not-a-uuid"; }},
        {"uuid without dashes", [](json::Json& j) { j["id"] = "11111111111141118111111111111111"; }},
        {"unknown kind", [](json::Json& j) { j["entity"]["kind"] = "Album"; }},
        {"weight of the wrong type", [](json::Json& j) { j["weight"] = "0.5"; }},
        {"id of the wrong type", [](json::Json& j) { j["id"] = 7; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto damaged = good;
        row.damage(damaged);
        EXPECT_THROW(json::decode<SourceFact>(damaged), json::DecodingError);
    }

    const CanonicalTag tag("rock", "Rock", KnowledgeTagType::genre, 1);
    auto badType = json::Json(tag);
    badType["type"] = "Genre";
    EXPECT_THROW(json::decode<CanonicalTag>(badType), json::DecodingError);
    auto badOverride = json::Json(KnowledgeTagOverride{{KnowledgeEntityKind::album, "a"}, tag, KnowledgeOverride::include});
    // The value decodes before it is damaged, which ties the failure below to the word "maybe".
    EXPECT_EQ(json::decode<KnowledgeTagOverride>(badOverride).value, KnowledgeOverride::include);
    badOverride["value"] = "maybe";
    EXPECT_THROW(json::decode<KnowledgeTagOverride>(badOverride), json::DecodingError);
    // The exclude list is required even when it would be empty.
    EXPECT_THROW(json::decode<TagQuery>(json::parse(R"({"include":[]})")), json::DecodingError);
    EXPECT_THROW(json::decode<KnowledgeGeneration>(
                     json::parse(R"({"id":"11111111-1111-4111-8111-111111111111","taxonomyVersion":1,"state":"done"})")),
                 json::DecodingError);
    // The same JSON with a known state decodes, so the refusal above is due to "done" and not to
    // another field.
    const auto generation = json::decode<KnowledgeGeneration>(
        json::parse(R"({"id":"11111111-1111-4111-8111-111111111111","taxonomyVersion":1,"state":"failed"})"));
    EXPECT_EQ(generation.state, KnowledgeGenerationState::failed);
}

TEST(KnowledgeTagAssignment, ConstructorSortsEvidenceButDecodingKeepsItsOrder) {
    const auto a = uuid("0AAAAAAA-0000-4000-8000-000000000000");
    const auto b = uuid("BAAAAAAA-0000-4000-8000-000000000000");
    const auto c = uuid("9AAAAAAA-0000-4000-8000-000000000000");
    const CanonicalTag tag("rock", "Rock", KnowledgeTagType::genre, 1);
    const KnowledgeTagAssignment built({KnowledgeEntityKind::album, "x"}, tag, {b, a, c, a});
    // Sorted by id, 0A before 9A before BA, with the repeated a kept: the constructor does not
    // remove duplicates.
    EXPECT_EQ(built.evidenceFactIDs, (std::vector<Uuid>{a, a, c, b}));

    auto json = json::Json(built);
    // Descending order here, so sorting during decoding would be noticed.
    json["evidenceFactIDs"] = json::Json::array({b.toString(), a.toString()});
    EXPECT_EQ(json::decode<KnowledgeTagAssignment>(json).evidenceFactIDs, (std::vector<Uuid>{b, a}));
}

TEST(TagQuery, MatchesByIncludeAndExclude) {
    const auto a = uuid("0AAAAAAA-0000-4000-8000-000000000000");
    const auto b = uuid("BAAAAAAA-0000-4000-8000-000000000000");
    const std::set<Uuid> none;
    const std::set<Uuid> both{a, b};
    // With nothing to include or exclude, a query matches even an entity without tags.
    EXPECT_TRUE(TagQuery{}.matches(none));
    EXPECT_FALSE((TagQuery{{a}, {}}.matches(none)));
    // When a tag is both included and excluded, the exclusion wins.
    EXPECT_FALSE((TagQuery{{a}, {a}}.matches(both)));
    EXPECT_FALSE((TagQuery{{a}, {a}}.matches(std::set<Uuid>{a})));
    EXPECT_TRUE((TagQuery{{a, b}, {}}.matches(both)));
    EXPECT_FALSE((TagQuery{{}, {b}}.matches(both)));
    const TagQuery query{{a}, {b}};
    EXPECT_EQ(json::decode<TagQuery>(json::Json(query)), query);
}

TEST(KnowledgeGenerationLifecycle, GuardsTransitions) {
    const KnowledgeGeneration active{Uuid::random(), 1, KnowledgeGenerationState::active};
    KnowledgeGenerationLifecycle lifecycle(active);

    // A generation may be built only in state building and under an id other than the active
    // one's. The two throwing calls below break one of these conditions each.
    EXPECT_NO_THROW(lifecycle.validateBuilding({Uuid::random(), 1, KnowledgeGenerationState::building}));
    EXPECT_THROW(lifecycle.validateBuilding({active.id, 1, KnowledgeGenerationState::building}), KnowledgeGenerationError);
    EXPECT_THROW(lifecycle.validateBuilding({Uuid::random(), 1, KnowledgeGenerationState::complete}),
                 KnowledgeGenerationError);
    // With no active generation there is no id to clash with, so the id refused above is accepted.
    EXPECT_NO_THROW(KnowledgeGenerationLifecycle().validateBuilding({active.id, 1, KnowledgeGenerationState::building}));

    const KnowledgeGeneration building{Uuid::random(), 2, KnowledgeGenerationState::building};
    // Only a complete generation can be activated. The refusal has to leave the previous
    // generation active, which the next two checks confirm.
    EXPECT_THROW(lifecycle.activate(building), KnowledgeGenerationError);
    EXPECT_EQ(lifecycle.active()->id, active.id);
    EXPECT_TRUE(lifecycle.isActive(active));

    const KnowledgeGeneration complete{Uuid::random(), 2, KnowledgeGenerationState::complete};
    // Activation stores the generation with its state changed to active, while the caller's own
    // copy still says complete.
    lifecycle.activate(complete);
    EXPECT_EQ(lifecycle.active()->id, complete.id);
    EXPECT_EQ(lifecycle.active()->taxonomyVersion, 2);
    EXPECT_EQ(lifecycle.active()->state, KnowledgeGenerationState::active);
    // The argument is still in state complete, so the match goes by id and not by the state of the
    // value passed in.
    EXPECT_TRUE(lifecycle.isActive(complete));
    EXPECT_FALSE(lifecycle.isActive(active));

    // The same identifier held in state complete is not active.
    KnowledgeGenerationLifecycle holdingComplete(complete);
    EXPECT_FALSE(holdingComplete.isActive(complete));
}

}  // namespace
}  // namespace nadrel::knowledge
