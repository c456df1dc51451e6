#include "Nadrel/Library/KnowledgeBridge.hpp"

#include "MusicKnowledgeCore/KnowledgeContextRules.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteError.hpp"
#include "MusicKnowledgeSQLite/MusicKnowledgeSQLiteStore.hpp"
#include "Nadrel/Diagnostics/RuntimeLog.hpp"
#include "Nadrel/Library/LibraryDatabase.hpp"
#include "Nadrel/Library/LibraryTagRules.hpp"
#include "Platform/Crypto/Digest.hpp"
#include "Platform/Text/UnicodeText.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <numeric>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

namespace nadrel {

using knowledge::KnowledgeEntityKind;
using knowledge::KnowledgeTagType;
using knowledge::SourceFact;

std::string knowledgeInputDigest(const std::vector<Album>& albums, std::int64_t taxonomyVersion) {
    crypto::Sha256 digest;
    digest.update("taxonomy=" + std::to_string(taxonomyVersion) + ";rules=" + std::to_string(kKnowledgeRulesVersion) +
                  ";materializer=" + std::to_string(kKnowledgeMaterializerVersion) + "\n");

    std::vector<std::size_t> order(albums.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return albums[a].id < albums[b].id; });

    // One line per album, fed as it is made, so the whole text never exists.
    std::string line;
    for (const std::size_t index : order) {
        const Album& album = albums[index];
        line.clear();
        line += album.id;
        line += '\x01';
        line += album.title;
        line += '\x01';
        line += album.artistName;
        line += '\x01';
        if (album.year) line += std::to_string(*album.year);
        line += '\x01';
        for (std::size_t g = 0; g < album.genres.size(); ++g) {
            if (g > 0) line += '\x02';
            line += album.genres[g];
        }
        line += '\n';
        digest.update(line);
    }
    const auto bytes = digest.finish();
    return crypto::toHex(bytes);
}

std::vector<SourceFact> albumMetadataFacts(const Album& album) { return albumMetadataFacts(Album(album)); }

std::vector<SourceFact> albumMetadataFacts(Album&& album) {
    const knowledge::KnowledgeEntityRef entity{KnowledgeEntityKind::album, album.id};
    auto fact = [&](std::string source, std::string field, std::string value, std::optional<double> weight) {
        return SourceFact{Uuid::random(), entity, std::move(source), std::move(field), std::move(value), weight};
    };
    // Read before the texts move into the facts.
    auto culture = cultureTag(album);
    std::vector<SourceFact> facts;
    facts.reserve(album.genres.size() + 3);
    for (auto& genre : album.genres) facts.push_back(fact("navidrome", "genre", std::move(genre), std::nullopt));
    if (album.year) facts.push_back(fact("navidrome", "year", std::to_string(*album.year), std::nullopt));
    facts.push_back(fact("navidrome", "title", std::move(album.title), std::nullopt));
    if (culture) facts.push_back(fact("sorvan.metadata-rule.v1", "culture", std::move(*culture), 0.8));
    return facts;
}

namespace {

template <typename Albums>
std::vector<SourceFact> sourceFactsOf(Albums&& albums) {
    std::vector<SourceFact> facts;
    facts.reserve(albums.size() * 4);
    for (auto& album : albums) {
        std::vector<SourceFact> own;
        if constexpr (std::is_const_v<std::remove_reference_t<Albums>>) {
            own = albumMetadataFacts(album);
        } else {
            own = albumMetadataFacts(std::move(album));
            album = Album{};
        }
        facts.insert(facts.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    auto context = knowledge::KnowledgeContextRules::contextRuleFacts(facts);
    facts.insert(facts.end(), std::make_move_iterator(context.begin()), std::make_move_iterator(context.end()));
    return facts;
}

}  // namespace

std::vector<SourceFact> knowledgeSourceFacts(const std::vector<Album>& albums) { return sourceFactsOf(albums); }

std::vector<SourceFact> knowledgeSourceFacts(std::vector<Album>&& albums) {
    auto facts = sourceFactsOf(albums);
    albums = {};
    return facts;
}

// MARK: SQLite store adapter

SQLiteKnowledgeBridgeStore::SQLiteKnowledgeBridgeStore(std::shared_ptr<knowledge::MusicKnowledgeSQLiteStore> store)
    : store_(std::move(store)) {}

std::optional<std::string> SQLiteKnowledgeBridgeStore::activeInputDigest() { return store_->activeInputDigest(); }
std::int64_t SQLiteKnowledgeBridgeStore::pruneGenerations() noexcept { return store_->pruneGenerations(); }
std::int64_t SQLiteKnowledgeBridgeStore::generationCount() { return store_->generationCount(); }
knowledge::KnowledgeGeneration SQLiteKnowledgeBridgeStore::beginGeneration(std::int64_t taxonomyVersion) {
    return store_->beginGeneration(taxonomyVersion);
}
void SQLiteKnowledgeBridgeStore::upsertSourceFacts(const std::vector<SourceFact>& facts, const Uuid& generationID) {
    store_->upsertSourceFacts(facts, generationID);
}
void SQLiteKnowledgeBridgeStore::materialize(const knowledge::KnowledgeGeneration& generation) {
    store_->materialize(generation);
}
bool SQLiteKnowledgeBridgeStore::validateGeneration(const Uuid& generationID) {
    return store_->validateGeneration(generationID);
}
void SQLiteKnowledgeBridgeStore::activate(const Uuid& generationID) { store_->activate(generationID); }
std::optional<std::string> SQLiteKnowledgeBridgeStore::activeGenerationID() { return store_->activeGenerationID(); }
void SQLiteKnowledgeBridgeStore::setActiveInputDigest(const std::string& digest) {
    store_->setActiveInputDigest(digest);
}
std::vector<knowledge::KnowledgeTagAssignment> SQLiteKnowledgeBridgeStore::activeAssignments() {
    return store_->activeAssignments();
}

// MARK: Bridge

namespace knowledgebridge {
namespace {

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::optional<std::int64_t> countOrNone(KnowledgeBridgeStore& store) {
    try {
        return store.generationCount();
    } catch (...) {
        // The count only feeds the log line.
        return std::nullopt;
    }
}

std::optional<std::pair<LibraryTag::Kind, std::string>> libraryKindAndValue(const knowledge::CanonicalTag& tag) {
    switch (tag.type) {
        case KnowledgeTagType::genre:
        case KnowledgeTagType::style:
            return std::pair{LibraryTag::Kind::genre, canonicalGenreName(tag.canonicalName).value_or(tag.canonicalName)};
        case KnowledgeTagType::era:
            return std::pair{LibraryTag::Kind::decade, std::string(text::trimmingWhitespace(tag.canonicalName))};
        case KnowledgeTagType::mood:
        case KnowledgeTagType::scene:
        case KnowledgeTagType::context:
        case KnowledgeTagType::theme:
        case KnowledgeTagType::editorial:
        case KnowledgeTagType::geography:
        case KnowledgeTagType::language:
        case KnowledgeTagType::instrumentation:
        case KnowledgeTagType::recording:
            return std::pair{LibraryTag::Kind::culture, std::string(text::trimmingWhitespace(tag.canonicalName))};
        case KnowledgeTagType::other:
            break;
    }
    return std::nullopt;
}

}  // namespace

namespace {

Uuid rebuildFromFacts(KnowledgeBridgeStore& store, std::vector<SourceFact> facts) {
    const auto generation = store.beginGeneration(kKnowledgeTaxonomyVersion);
    store.upsertSourceFacts(facts, generation.id);
    // The store reads them back to materialise; two copies of a large
    // library's texts at once are one too many.
    facts = {};
    store.materialize(generation);
    if (!store.validateGeneration(generation.id)) {
        throw LibraryDatabase::DatabaseError::corruptSnapshot("knowledge generation did not validate");
    }
    store.activate(generation.id);
    return generation.id;
}

}  // namespace

Uuid rebuild(KnowledgeBridgeStore& store, const std::vector<Album>& albums) {
    return rebuildFromFacts(store, knowledgeSourceFacts(albums));
}

bool refresh(KnowledgeBridgeStore& store, std::vector<Album> albums) {
    const std::string digest = knowledgeInputDigest(albums, kKnowledgeTaxonomyVersion);
    const auto active = store.activeInputDigest();
    if (active && *active == digest) {
        const auto start = std::chrono::steady_clock::now();
        const std::int64_t pruned = store.pruneGenerations();
        const long long pruneMs = millisecondsSince(start);
        const auto count = countOrNone(store);
        if (!count) return false;
        runtimeLog("knowledge", "generations=" + std::to_string(*count) + " pruned=" + std::to_string(pruned) +
                                    " pruneMs=" + std::to_string(pruneMs));
        return false;
    }

    // The albums' texts move into the facts, so the library is not held twice.
    const Uuid built = rebuildFromFacts(store, knowledgeSourceFacts(std::move(albums)));
    // Only the generation built here may carry this digest. Should another
    // writer of the store have activated a generation meanwhile, recording
    // the digest would mark that one as up to date and it would never be
    // rebuilt; leaving it without a digest makes the next refresh rebuild.
    const auto nowActive = store.activeGenerationID();
    if (nowActive && *nowActive == built.toString()) {
        store.setActiveInputDigest(digest);
    } else {
        runtimeLog("knowledge", "state=digest-skipped reason=generation-superseded");
    }
    const auto count = countOrNone(store);
    if (!count) return true;
    runtimeLog("knowledge", "generations=" + std::to_string(*count));
    return true;
}

std::vector<LibraryTag> tags(KnowledgeBridgeStore& store) {
    std::vector<knowledge::KnowledgeTagAssignment> assignments;
    try {
        assignments = store.activeAssignments();
    } catch (const knowledge::MusicKnowledgeSQLiteError& error) {
        if (error.errorCase() == knowledge::MusicKnowledgeSQLiteError::Case::inactiveGeneration) return {};
        throw;
    }

    // The identifiers are views into `assignments`, which outlives the groups.
    struct Group {
        LibraryTag tag;
        std::unordered_set<std::string_view> albumIDs;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> groupByKey;
    // A large library has hundreds of thousands of assignments but only a few
    // hundred canonical tags: the group (or none) of each type and name, the
    // only inputs of the mapping, is worked out once.
    std::map<std::pair<KnowledgeTagType, std::string_view>, std::optional<std::size_t>> groupByCanonicalTag;
    for (const auto& assignment : assignments) {
        if (assignment.entity.kind != KnowledgeEntityKind::album) continue;
        auto [known, firstSeen] =
            groupByCanonicalTag.try_emplace({assignment.tag.type, std::string_view(assignment.tag.canonicalName)});
        if (firstSeen) {
            auto kindAndValue = libraryKindAndValue(assignment.tag);
            if (kindAndValue) {
                LibraryTag tag{kindAndValue->first, std::move(kindAndValue->second), 0,
                               std::string(knowledge::rawValue(assignment.tag.type))};
                auto [it, inserted] = groupByKey.try_emplace(tag.id(), groups.size());
                if (inserted) groups.push_back(Group{std::move(tag), {}});
                known->second = it->second;
            }
        }
        if (!known->second) continue;
        groups[*known->second].albumIDs.insert(assignment.entity.id);
    }

    std::vector<LibraryTag> out;
    out.reserve(groups.size());
    for (auto& group : groups) {
        group.tag.count = static_cast<std::int64_t>(group.albumIDs.size());
        out.push_back(std::move(group.tag));
    }
    std::stable_sort(out.begin(), out.end(), [](const LibraryTag& a, const LibraryTag& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.value < b.value;
    });
    return out;
}

}  // namespace knowledgebridge

}  // namespace nadrel
