/*
 * Derives listening-context facts by searching an entity's genre, style, scene and title texts for
 * fixed words. Both public functions end in contextFactsOf, which works on pointers to the
 * caller's facts: contextFacts takes them as one group, contextRuleFacts first groups them by
 * entity. The results are ordinary facts whose field is "context", which KnowledgeNormalization
 * maps to the context tag type, so they can be materialized like any other fact.
 */
#include "MusicKnowledgeCore/KnowledgeContextRules.hpp"

#include "Platform/Text/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <unordered_map>

namespace nadrel::knowledge {
namespace KnowledgeContextRules {
namespace {

// Stored on each derived fact; KnowledgeMaterializer does not read weights, so changing it leaves
// the tags it makes alone.
constexpr double kContextWeight = 0.62;

// One matching word is enough to fire a rule, and a fired rule gives all its labels. The views
// point at string literals, which live as long as the program.
struct Rule {
    bool searchesTitle;
    std::vector<std::string_view> words;
    std::vector<std::string_view> labels;
};

// Genre words must be written in lower case with spaces, because the searched text has had its
// case lowered and "-" and "_" turned into spaces: "Post-Rock" is found as "post rock". An entry
// with a capital or a hyphen would not match there.
const std::array<Rule, 4>& rules() {
    static const std::array<Rule, 4> kRules = {{
        {false,
         {"ambient", "downtempo", "chillout", "new age", "cool jazz", "modal jazz", "lounge", "instrumental",
          "post rock", "jazz"},
         {"深夜", "沉浸聆听"}},
        {false, {"acoustic", "folk", "singer songwriter", "bossa nova", "jazz"}, {"阅读"}},
        {false, {"reggae", "tropical", "samba", "bossa nova", "latin", "surf"}, {"海岛假期", "夏日"}},
        {true, {"christmas", "圣诞"}, {"圣诞节"}},
    }};
    return kRules;
}

// The lower-cased values of the facts whose lower-cased (not trimmed) field is
// one of `fields`, joined with single spaces and lower-cased as a whole.
std::string joinedText(const std::vector<const SourceFact*>& facts, std::initializer_list<std::string_view> fields) {
    std::string joined;
    bool first = true;
    for (const SourceFact* fact : facts) {
        const std::string field = text::lowercased(fact->field);
        if (std::find(fields.begin(), fields.end(), field) == fields.end()) continue;
        // A flag rather than a test for empty text, so an empty first value still gets its
        // separator: "" and "jazz" give " jazz".
        if (!first) joined += ' ';
        joined += fact->rawValue;
        first = false;
    }
    return text::lowercased(joined);
}

// One entity's context facts from views of its facts: a library's facts are
// grouped by entity without copying a single one.
std::vector<SourceFact> contextFactsOf(const KnowledgeEntityRef& entity, const std::vector<const SourceFact*>& facts) {
    std::string genreText = joinedText(facts, {"genre", "style", "scene"});
    std::replace(genreText.begin(), genreText.end(), '-', ' ');
    std::replace(genreText.begin(), genreText.end(), '_', ' ');
    const std::string titleText = joinedText(facts, {"title"});

    // Code-point order is UTF-8 byte order, which std::string's order is.
    std::set<std::string> labels;
    // Rules do not exclude each other. The genre "Bossa Nova" fires the second and third, and the
    // set then yields 夏日, 海岛假期, 阅读.
    for (const auto& rule : rules()) {
        const std::string& searched = rule.searchesTitle ? titleText : genreText;
        // This is a substring search, so "acid jazz" contains "jazz". No rule word is empty, so an
        // entity without relevant facts searches empty text and gets no labels.
        const bool fires = std::any_of(rule.words.begin(), rule.words.end(),
                                       [&](std::string_view word) { return searched.find(word) != std::string::npos; });
        if (fires) labels.insert(rule.labels.begin(), rule.labels.end());
    }

    // The field "context" is not among those joinedText is asked for, so feeding these facts back
    // in fires no further rules.
    std::vector<SourceFact> out;
    out.reserve(labels.size());
    const std::string source = sourceName();
    for (const auto& label : labels)
        out.push_back(SourceFact{Uuid::random(), entity, source, "context", label, kContextWeight});
    return out;
}

}  // namespace

std::string sourceName() { return "sorvan.context-rule.v" + std::to_string(version); }

// Does not look at each fact's own entity: the caller must pass only facts that belong to
// `entity`, or other entities' genres will count too.
std::vector<SourceFact> contextFacts(const KnowledgeEntityRef& entity, const std::vector<SourceFact>& facts) {
    std::vector<const SourceFact*> views;
    views.reserve(facts.size());
    // Binding by reference matters: the stored addresses must be those of the caller's elements,
    // which outlive the call, and not of loop copies.
    for (const auto& fact : facts) views.push_back(&fact);
    return contextFactsOf(entity, views);
}

std::vector<SourceFact> contextRuleFacts(const std::vector<SourceFact>& facts) {
    std::vector<KnowledgeEntityRef> order;
    std::unordered_map<KnowledgeEntityRef, std::vector<const SourceFact*>> groups;
    for (const auto& fact : facts) {
        // The map has no useful iteration order, so the first sight of an entity is also recorded
        // in `order`, which drives the output.
        auto [it, inserted] = groups.try_emplace(fact.entity);
        if (inserted) order.push_back(fact.entity);
        it->second.push_back(&fact);
    }
    std::vector<SourceFact> out;
    for (const auto& entity : order) {
        auto derived = contextFactsOf(entity, groups[entity]);
        std::move(derived.begin(), derived.end(), std::back_inserter(out));
    }
    return out;
}

}  // namespace KnowledgeContextRules

}  // namespace nadrel::knowledge
