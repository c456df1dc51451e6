/*
 * Derives the home page from plain lists of albums and artists. Each album is first reduced to its
 * tag values, which feed both the counted tag lists and the shelves grouped by tag. Albums are
 * then ordered by date for the recent list and by identifier for the daily window, mostly through
 * index vectors so that only the entries shown are copied. Sorting is stable throughout, so equal
 * input in equal order gives the same page for the same day.
 */
#include "Nadrel/Library/LibraryHomeBuilder.hpp"

#include "Nadrel/Library/LibraryTagRules.hpp"
#include "Platform/Text/Collation.hpp"
#include "Platform/Text/LocalCalendar.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace nadrel {
namespace {

// The values an album contributes to each kind, computed once per album so
// the tag lists and the three kinds of shelves do not re-derive them.
struct AlbumTagValues {
    std::vector<std::string> genres;  // distinct canonical names, first occurrence order
    std::optional<std::string> decade;
    std::optional<std::string> culture;

    // The pointers refer to strings inside this object, so they are valid only while it stays in
    // place. An album can give several genres but at most one decade and one culture.
    std::vector<const std::string*> values(LibraryTag::Kind kind) const {
        std::vector<const std::string*> out;
        switch (kind) {
            case LibraryTag::Kind::genre:
                for (const auto& genre : genres) out.push_back(&genre);
                break;
            case LibraryTag::Kind::decade:
                if (decade) out.push_back(&*decade);
                break;
            case LibraryTag::Kind::culture:
                if (culture) out.push_back(&*culture);
                break;
        }
        return out;
    }
};

AlbumTagValues tagValuesOf(const Album& album) {
    AlbumTagValues values;
    for (const auto& genre : album.genres) {
        auto name = canonicalGenreName(genre);
        // Genres without a canonical name are skipped. Two spellings that map to one name are kept
        // once, so an album counts once per tag.
        if (name && std::find(values.genres.begin(), values.genres.end(), *name) == values.genres.end()) {
            values.genres.push_back(std::move(*name));
        }
    }
    values.decade = decadeLabel(album.year);
    values.culture = cultureTag(album);
    return values;
}

std::vector<AlbumTagValues> tagValuesOf(const std::vector<Album>& albums) {
    std::vector<AlbumTagValues> all;
    all.reserve(albums.size());
    for (const auto& album : albums) all.push_back(tagValuesOf(album));
    return all;
}

// Shared by the tag lists and the shelves, so both rank by the same rule.
bool precedesInTagOrder(const LibraryTag& a, const LibraryTag& b) {
    if (a.count != b.count) return a.count > b.count;
    return text::localizedStandardCompare(a.value, b.value) < 0;
}

std::vector<LibraryTag> collectTags(const std::vector<AlbumTagValues>& all) {
    std::vector<LibraryTag> tags;
    std::unordered_map<std::string, std::size_t> indexByKey;
    auto count = [&](LibraryTag::Kind kind, const std::string& value) {
        LibraryTag tag{kind, value, 0, std::nullopt};
        // The map holds positions in the tags vector, not pointers, because the vector grows. The
        // first sighting of a key stores the next free position; later ones find it and only raise
        // the count.
        auto [it, inserted] = indexByKey.try_emplace(tag.id(), tags.size());
        if (inserted) tags.push_back(std::move(tag));
        tags[it->second].count += 1;
    };
    for (const auto& values : all) {
        for (const auto& genre : values.genres) count(LibraryTag::Kind::genre, genre);
        if (values.decade) count(LibraryTag::Kind::decade, *values.decade);
        if (values.culture) count(LibraryTag::Kind::culture, *values.culture);
    }
    std::stable_sort(tags.begin(), tags.end(), precedesInTagOrder);
    return tags;
}

// Indexes of `albums` sorted by identifier (code-point order, stable).
std::vector<std::size_t> orderByIdentifier(const std::vector<Album>& albums, std::vector<std::size_t> indexes) {
    std::stable_sort(indexes.begin(), indexes.end(),
                     [&](std::size_t a, std::size_t b) { return albums[a].id < albums[b].id; });
    return indexes;
}

// Groups album indexes by tag value, drops groups that are too small or too uniform, then ranks
// the rest. `all` must run parallel to `albums`, index for index.
std::vector<LibraryHomeAlbumShelf> pickShelves(const std::vector<Album>& albums,
                                               const std::vector<AlbumTagValues>& all, LibraryTag::Kind kind,
                                               bool needsArtistVariety) {
    std::vector<std::string> groupValues;
    std::vector<std::vector<std::size_t>> groups;
    // The keys view strings owned by `all`, which does not change here. Views into groupValues
    // could dangle when that vector grows.
    std::unordered_map<std::string_view, std::size_t> groupByValue;
    for (std::size_t i = 0; i < albums.size(); ++i) {
        for (const std::string* value : all[i].values(kind)) {
            auto it = groupByValue.find(*value);
            if (it == groupByValue.end()) {
                groupValues.push_back(*value);
                groups.emplace_back();
                it = groupByValue.emplace(*value, groups.size() - 1).first;
            }
            groups[it->second].push_back(i);
        }
    }

    std::vector<LibraryHomeAlbumShelf> shelves;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& members = groups[g];
        if (members.size() < kMinimumAlbumsForPickShelf) continue;
        if (needsArtistVariety) {
            std::unordered_set<std::string_view> artists;
            for (const std::size_t i : members) {
                // Albums without an artist id add nothing to the variety.
                if (albums[i].artistID) artists.insert(*albums[i].artistID);
                // Counting stops at the fourth distinct artist, as that already settles the test
                // below: three are too few, four pass.
                if (artists.size() > kMaximumArtistsOfMonotonousShelf) break;
            }
            if (artists.size() <= kMaximumArtistsOfMonotonousShelf) continue;
        }
        LibraryHomeAlbumShelf shelf;
        // The count covers the whole group, not just the albums shown: a group of 57 gets a tag
        // count of 57 and a shelf of 20.
        shelf.tag = LibraryTag{kind, groupValues[g], static_cast<std::int64_t>(members.size()), std::nullopt};
        const auto ordered = orderByIdentifier(albums, members);
        const std::size_t shown = std::min(ordered.size(), kHomeShelfLength);
        shelf.albums.reserve(shown);
        for (std::size_t k = 0; k < shown; ++k) shelf.albums.push_back(albums[ordered[k]]);
        shelves.push_back(std::move(shelf));
    }
    std::stable_sort(shelves.begin(), shelves.end(), [](const LibraryHomeAlbumShelf& a, const LibraryHomeAlbumShelf& b) {
        return precedesInTagOrder(a.tag, b.tag);
    });
    // Cut only after sorting, so the shelves with the highest counts remain.
    if (shelves.size() > kPickShelvesPerKind) shelves.resize(kPickShelvesPerKind);
    return shelves;
}

std::vector<LibraryTag> tagsOfKind(const std::vector<LibraryTag>& tags, LibraryTag::Kind kind) {
    std::vector<LibraryTag> out;
    for (const auto& tag : tags)
        if (tag.kind == kind) out.push_back(tag);
    return out;
}

}  // namespace

std::vector<LibraryTag> collectLibraryTags(const std::vector<Album>& albums) {
    return collectTags(tagValuesOf(albums));
}

std::vector<LibraryHomeAlbumShelf> buildPickShelves(const std::vector<Album>& albums, LibraryTag::Kind kind,
                                                    bool needsArtistVariety) {
    return pickShelves(albums, tagValuesOf(albums), kind, needsArtistVariety);
}

LibraryHome buildLibraryHome(const std::vector<Album>& albums, const std::vector<Artist>& artists) {
    return buildLibraryHome(albums, artists, text::dayOfYear(Date::now()));
}

LibraryHome buildLibraryHome(const std::vector<Album>& albums, const std::vector<Artist>& artists, int dayOfYear) {
    LibraryHome home;
    // Computed once and shared by the tag lists and all three kinds of shelves.
    const auto all = tagValuesOf(albums);

    const auto tags = collectTags(all);
    home.genres = tagsOfKind(tags, LibraryTag::Kind::genre);
    home.decades = tagsOfKind(tags, LibraryTag::Kind::decade);
    home.cultures = tagsOfKind(tags, LibraryTag::Kind::culture);

    std::vector<std::size_t> indexes(albums.size());
    std::iota(indexes.begin(), indexes.end(), std::size_t{0});

    {
        // An absent date counts as the most distant past, so those albums
        // come last, in their input order.
        auto newest = indexes;
        std::stable_sort(newest.begin(), newest.end(), [&](std::size_t a, std::size_t b) {
            const auto& da = albums[a].updatedAt;
            const auto& db = albums[b].updatedAt;
            // With both dates absent this returns false, so the two count as equal, which the sort
            // needs for a consistent order.
            if (!db) return da.has_value();
            if (!da) return false;
            return *da > *db;
        });
        const std::size_t shown = std::min(newest.size(), kHomeShelfLength);
        for (std::size_t k = 0; k < shown; ++k) home.recentlyAdded.push_back(albums[newest[k]]);
    }

    if (albums.size() >= kMinimumAlbumsForDailyWindow) {
        const auto byIdentifier = orderByIdentifier(albums, indexes);
        // The window starts one album later each day and wraps around. With 25 albums on day 40
        // the offset is 15, so positions 15 to 24 are followed by 0 to 9. As the minimum equals
        // the shelf length, no position appears twice.
        const std::size_t offset = static_cast<std::size_t>(std::max(dayOfYear, 0)) % albums.size();
        for (std::size_t k = 0; k < kHomeShelfLength; ++k) {
            home.todayAlbums.push_back(albums[byIdentifier[(offset + k) % albums.size()]]);
        }
    }

    if (artists.size() >= kMinimumArtistsForHome) {
        std::vector<const Artist*> byIdentifier;
        byIdentifier.reserve(artists.size());
        for (const auto& artist : artists) byIdentifier.push_back(&artist);
        std::stable_sort(byIdentifier.begin(), byIdentifier.end(),
                         [](const Artist* a, const Artist* b) { return a->id < b->id; });
        // Indexing without a bounds check relies on kMinimumArtistsForHome being no smaller than
        // kHomeShelfLength.
        for (std::size_t k = 0; k < kHomeShelfLength; ++k) home.todayArtists.push_back(*byIdentifier[k]);
    }

    home.genrePicks = pickShelves(albums, all, LibraryTag::Kind::genre, false);
    home.decadePicks = pickShelves(albums, all, LibraryTag::Kind::decade, false);
    // Only culture shelves ask for artist variety, so a few artists cannot fill one alone.
    home.culturePicks = pickShelves(albums, all, LibraryTag::Kind::culture, true);
    return home;
}

}  // namespace nadrel
