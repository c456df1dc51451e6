/*
 * Checks how genre, style, scene and title facts turn into context label facts. Small helpers
 * build input facts from field and value pairs and reduce results to their label texts, so a table
 * row can state plain lists. One test feeds contextFacts a single entity at a time, and the other
 * feeds contextRuleFacts a mixed list that has to be grouped by entity first.
 */
#include "MusicKnowledgeCore/KnowledgeContextRules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace nadrel::knowledge {
namespace {

using Labels = std::vector<std::string>;

struct FactSpec {
    std::string field;
    std::string value;
};

// The ids are random, so tests compare labels rather than ids. The input weight 1.0 differs from
// the 0.62 expected on results, so a copied input weight would show up.
std::vector<SourceFact> factsOf(const KnowledgeEntityRef& entity, const std::vector<FactSpec>& specs) {
    std::vector<SourceFact> facts;
    for (const auto& spec : specs) facts.push_back({Uuid::random(), entity, "library", spec.field, spec.value, 1.0});
    return facts;
}

// Keeps order and duplicates, so comparing the result also checks sorting and that no label comes
// twice.
Labels labelsOf(const std::vector<SourceFact>& facts) {
    Labels labels;
    for (const auto& fact : facts) labels.push_back(fact.rawValue);
    return labels;
}

TEST(KnowledgeContextRules, LabelsInCodePointOrder) {
    struct Row {
        const char* name;
        std::vector<FactSpec> facts;
        Labels labels;
    };
    // Expected labels stand in code point order: 圣 U+5723, 夏 U+590F, 沉 U+6C89, 海 U+6D77, 深 U+6DF1,
    // 阅 U+9605. Keep that order when adding a row, whichever rule yields the label.
    const std::vector<Row> rows = {
        {"no facts", {}, {}},
        {"nothing matches", {{"genre", "Metal"}, {"year", "ambient"}}, {}},
        {"acid jazz fires rules 1 and 2", {{"genre", "Acid Jazz"}}, {"沉浸聆听", "深夜", "阅读"}},
        {"bossa nova fires rules 2 and 3", {{"genre", "Bossa Nova"}}, {"夏日", "海岛假期", "阅读"}},
        {"hyphen becomes space", {{"genre", "post-rock"}}, {"沉浸聆听", "深夜"}},
        {"underscore becomes space", {{"style", "New_Age"}}, {"沉浸聆听", "深夜"}},
        {"singer-songwriter", {{"scene", "Singer-Songwriter"}}, {"阅读"}},
        {"values joined with a space", {{"genre", "new"}, {"genre", "age"}}, {"沉浸聆听", "深夜"}},
        {"english title", {{"title", "Merry Christmas"}}, {"圣诞节"}},
        {"chinese title", {{"title", "圣诞快乐"}}, {"圣诞节"}},
        {"christmas genre adds nothing", {{"genre", "Christmas"}}, {}},
        {"field case ignored", {{"Genre", "Surf Rock"}}, {"夏日", "海岛假期"}},
        {"field not trimmed", {{"genre ", "jazz"}}, {}},
        {"culture never counts", {{"culture", "reggae"}}, {}},
        {"word inside a longer word", {{"genre", "Folktronica"}}, {"阅读"}},
        {"every rule", {{"genre", "jazz"}, {"style", "latin"}, {"TITLE", "A CHRISTMAS"}},
         {"圣诞节", "夏日", "沉浸聆听", "海岛假期", "深夜", "阅读"}},
    };
    const KnowledgeEntityRef album{KnowledgeEntityKind::album, "al-1"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto facts = KnowledgeContextRules::contextFacts(album, factsOf(album, row.facts));
        EXPECT_EQ(labelsOf(facts), row.labels);
        for (const auto& fact : facts) {
            EXPECT_EQ(fact.entity, album);
            EXPECT_EQ(fact.field, "context");
            EXPECT_EQ(fact.source, "sorvan.context-rule.v1");
            EXPECT_EQ(fact.weight, 0.62);
            // Position 14 of the UUID text is the version digit (8 digits, dash, 4 digits, dash),
            // and 4 marks a random id.
            EXPECT_EQ(fact.id.toString()[14], '4');
        }
    }
}

TEST(KnowledgeContextRules, GroupsByEntityAndGivesFreshIdentifiers) {
    const KnowledgeEntityRef album{KnowledgeEntityKind::album, "1"};
    const KnowledgeEntityRef artist{KnowledgeEntityKind::artist, "1"};
    // The album's "new" and "age" are kept apart by an artist fact, so its labels appear only if
    // grouping joins facts that are not adjacent. Both entities use the id "1", so the kind has to
    // be part of the grouping key.
    std::vector<SourceFact> facts = factsOf(album, {{"genre", "new"}});
    for (auto& fact : factsOf(artist, {{"genre", "reggae"}})) facts.push_back(fact);
    for (auto& fact : factsOf(album, {{"genre", "age"}})) facts.push_back(fact);

    const auto first = KnowledgeContextRules::contextRuleFacts(facts);
    std::map<KnowledgeEntityRef, Labels> byEntity;
    for (const auto& fact : first) byEntity[fact.entity].push_back(fact.rawValue);
    EXPECT_EQ(byEntity[album], (Labels{"沉浸聆听", "深夜"}));
    EXPECT_EQ(byEntity[artist], (Labels{"夏日", "海岛假期"}));

    const auto second = KnowledgeContextRules::contextRuleFacts(facts);
    // Stops the test on a size mismatch, because the loop below indexes both lists.
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(second[i].rawValue, first[i].rawValue);
        EXPECT_NE(second[i].id, first[i].id);
    }
    EXPECT_TRUE(KnowledgeContextRules::contextRuleFacts({}).empty());
    EXPECT_EQ(KnowledgeContextRules::version, 1);
}

}  // namespace
}  // namespace nadrel::knowledge
