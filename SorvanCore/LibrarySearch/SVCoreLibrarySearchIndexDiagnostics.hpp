#pragma once

#include <cstdint>
#include <string>

namespace sorvan {

/// What the index would do with a query, and how much it holds.
struct SVCoreLibrarySearchIndexDiagnostics {
    std::string normalizedQuery;
    std::int64_t artistEntryCount = 0;
    std::int64_t albumEntryCount = 0;
    std::int64_t trackEntryCount = 0;

    bool operator==(const SVCoreLibrarySearchIndexDiagnostics&) const = default;
};

}  // namespace sorvan
