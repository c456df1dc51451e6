/*
 * Holds result sets in a map for lookup and their keys in a deque for age; both change together,
 * so each key is in both exactly once.
 */
#include "SorvanCore/LibrarySearch/SVCoreSearchResultCache.hpp"

#include <algorithm>

namespace sorvan::librarysearch {

const SVCoreLibrarySearchResultSet* SVCoreSearchResultCache::find(const std::string& key) const {
    const auto found = results_.find(key);
    return found == results_.end() ? nullptr : &found->second;
}

void SVCoreSearchResultCache::store(SVCoreLibrarySearchResultSet results, const std::string& key) {
    results_.insert_or_assign(key, std::move(results));
    // Drops the key's old place first; otherwise replacing a set would list its key twice, and
    // evicting the older place would discard the new set.
    order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
    order_.push_back(key);
    if (static_cast<std::int64_t>(order_.size()) > kMaxEntries) {
        results_.erase(order_.front());
        order_.pop_front();
    }
}

void SVCoreSearchResultCache::clear() noexcept {
    results_.clear();
    order_.clear();
}

std::vector<std::string> SVCoreSearchResultCache::keys() const { return {order_.begin(), order_.end()}; }

}  // namespace sorvan::librarysearch
