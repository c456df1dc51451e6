#include "SorvanCore/DSD/SVCoreRandomAccessByteSource.hpp"

#include <algorithm>
#include <limits>

namespace sorvan {

std::size_t readFully(SVCoreRandomAccessByteSource& source, std::uint64_t offset, std::size_t count,
                      std::vector<std::uint8_t>& out) {
    std::size_t got = 0;
    while (got < count) {
        const std::size_t missing = count - got;
        const auto ask = static_cast<std::ptrdiff_t>(
            std::min<std::size_t>(missing, static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())));
        auto piece = source.read(offset + got, ask);
        if (piece.empty()) break;
        // A conformer that answers more than asked breaks the contract; keep
        // only what was asked so a caller's budget is never overrun.
        const std::size_t take = std::min(piece.size(), missing);
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
        got += take;
    }
    return got;
}

}  // namespace sorvan
