import QtQuick

// The album actions every page hands its rails, grids and lists, over the
// view model's bridge. Rails and the library grid ask for covers in the
// prefetch lane and promote what comes on screen; the other grids ask in
// the foreground lane and do not promote. Opening an album shows it in the
// side panel and asks for its large cover at once, neither waiting for the
// other.
QtObject {
    id: actions

    // The view model's bridge (or a stand-in), read by name.
    property var viewModel: null

    function openAlbum(album) {
        const model = actions.viewModel;
        if (!model || !album)
            return;
        model.selectAlbum(album.albumID, album.serverID);
        model.requestAlbumArtwork(album.albumID, "foreground", 1024);
    }
    function loadRailArtwork(album) {
        return actions.viewModel ? actions.viewModel.albumCellAppeared(album.albumID, "prefetch") : 0;
    }
    function loadGridArtwork(album) {
        return actions.viewModel ? actions.viewModel.albumCellAppeared(album.albumID, "foreground") : 0;
    }
    function endArtwork(requestId) {
        if (actions.viewModel)
            actions.viewModel.artworkRequestEnded(requestId);
    }
    function promoteArtwork(album, lane) {
        if (actions.viewModel)
            actions.viewModel.promoteAlbumArtwork(album.albumID, lane);
    }
}
