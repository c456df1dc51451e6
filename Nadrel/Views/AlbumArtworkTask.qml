import QtQuick
import Nadrel.Views

// A card's artwork request, keyed by its album (and cover) and the artwork
// generation: a change of either ends the running request and asks again;
// the card's disappearance ends it. `load` takes the album and answers a
// request id (0 when nothing was asked); `end` takes that id.
KeyedTask {
    id: task

    property var album: null
    property var load: null
    property var end: null
    property int requestId: 0

    key: album ? LibraryCollections.artworkTaskId(album.albumID, album.coverArtID) : ""
    active: album !== null && load !== null

    onStarted: {
        const load = task.load;
        const id = load ? load(task.album) : 0;
        task.requestId = typeof id === "number" ? id : 0;
    }
    onCancelled: {
        const end = task.end;
        if (task.requestId !== 0 && end)
            end(task.requestId);
        task.requestId = 0;
    }
}
