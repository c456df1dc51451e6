#pragma once

#include "SorvanCore/LibrarySearch/SVCoreLibrarySearchEntries.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace sorvan::librarysearch {

/// Where a snapshot build polls for cancellation: after the artist or album
/// whose entity index is a multiple of 256, after the track whose index is a
/// multiple of 512, and once at the end (`entityIndex` then names the last
/// track, or is -1 without tracks).
enum class CheckpointKind { artist, album, track, end };

using CheckpointObserver = std::function<void(CheckpointKind kind, std::int64_t entityIndex)>;

/// Builds a snapshot of the search index in pieces: each advance() indexes
/// entities up to and including the next checkpoint, so that the owner can
/// let other work run between pieces. The snapshot is built aside; nothing
/// installed changes.
class SVCoreRebuildSnapshotBuilder {
public:
    static constexpr std::int64_t kArtistAndAlbumStride = 256;
    static constexpr std::int64_t kTrackStride = 512;

    enum class Progress { yielded, cancelled, finished };

    SVCoreRebuildSnapshotBuilder(std::uint64_t revision, std::vector<SVCoreLibraryArtist> artists,
                                 std::vector<SVCoreLibraryAlbum> albums, std::vector<SVCoreLibraryTrack> tracks);

    /// Indexes up to the next checkpoint and polls `isCancelled` there.
    /// `yielded`: call again to go on; `cancelled` and `finished` are final.
    /// The observer, when set, hears every checkpoint before the poll.
    Progress advance(const std::function<bool()>& isCancelled, const CheckpointObserver& observer = {});

    /// The finished snapshot; call once, after advance() gave `finished`.
    RebuildSnapshot takeSnapshot();

    std::uint64_t revision() const noexcept { return snapshot_.revision; }

private:
    enum class Stage { artists, albums, tracks, end, done };

    void indexArtist(std::int64_t entity);
    void indexAlbum(std::int64_t entity);
    void indexTrack(std::int64_t entity);

    std::vector<SVCoreLibraryArtist> artists_;
    std::vector<SVCoreLibraryAlbum> albums_;
    std::vector<SVCoreLibraryTrack> tracks_;
    RebuildSnapshot snapshot_;
    Stage stage_ = Stage::artists;
    std::size_t next_ = 0;
};

}  // namespace sorvan::librarysearch
