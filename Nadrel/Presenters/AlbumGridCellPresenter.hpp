#pragma once

#include "Nadrel/Offline/AlbumDownloadProgress.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nadrel {

/// What one album cell of a grid shows beside its cover and title. Pure.
struct AlbumGridCellPresenter {
    /// "1999 · Artist" when the caller asks for years and the album has
    /// one, else the artist name alone.
    static std::string caption(bool showsYear, std::optional<std::int64_t> year, const std::string& artistName);

    enum class BadgeKind { none, progress, offline };
    struct Badge {
        BadgeKind kind = BadgeKind::none;
        /// 0...1 for a determinate ring; none for an indeterminate one.
        std::optional<double> fraction;
        bool operator==(const Badge&) const = default;
    };
    /// A running download's ring wins over the offline mark. The ring is
    /// determinate only with an expected size of at least one byte.
    static Badge badge(const std::optional<AlbumDownloadProgress>& progress, bool availableOffline);

    /// The chips under a cell: the first two of the album's tags, in order.
    static constexpr std::size_t kMaximumTagChips = 2;
    template <typename Tag>
    static std::vector<Tag> tagChips(const std::vector<Tag>& tags) {
        return {tags.begin(), tags.begin() + static_cast<std::ptrdiff_t>(std::min(tags.size(), kMaximumTagChips))};
    }
};

}  // namespace nadrel
