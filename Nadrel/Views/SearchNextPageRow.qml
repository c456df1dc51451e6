import QtQuick
import Nadrel.Views

// The row at the end of paged search results: a spinner that asks for the
// next page when at least 1 % of it comes into view. One load at a time;
// when a load returns with the row still on screen and more items than
// before, it asks again, since no scroll would come to ask for it.
// `load` takes a function to call once the load has returned.
Item {
    id: row

    property var load: null
    property int itemCount: 0
    readonly property bool isLoading: gate.loading

    implicitWidth: 200
    implicitHeight: spinner.height + 36

    NextPageGate {
        id: gate

        itemCount: row.itemCount
        onLoadRequested: {
            const load = row.load;
            if (load)
                load(() => gate.finished());
            else
                gate.finished();
        }
    }
    ProgressRing {
        id: spinner

        anchors.centerIn: parent
        width: 18
        height: 18
        determinate: false
    }
    VisibilityTracker {
        objectName: "nextPageVisibility"
        threshold: 0.01
        onReported: shown => gate.visibilityChanged(shown)
    }
}
