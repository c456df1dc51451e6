#pragma once

#include "SorvanCore/LibrarySearch/SVCoreLibrarySearchResultSet.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvan::librarysearch {

/// Recent result sets by normalised query, first in, first out: a hit
/// refreshes nothing, and storing the 25th distinct key evicts the oldest.
class SVCoreSearchResultCache {
public:
    static constexpr std::int64_t kMaxEntries = 24;

    /// The stored set for `key`, or null. Valid until the next store or clear.
    const SVCoreLibrarySearchResultSet* find(const std::string& key) const;
    /// Stores (or replaces) the set for `key` as the newest key, then evicts
    /// the oldest key if there are more than kMaxEntries.
    void store(SVCoreLibrarySearchResultSet results, const std::string& key);
    void clear() noexcept;

    /// The keys, oldest stored first.
    std::vector<std::string> keys() const;

private:
    std::unordered_map<std::string, SVCoreLibrarySearchResultSet> results_;
    std::deque<std::string> order_;
};

}  // namespace sorvan::librarysearch
