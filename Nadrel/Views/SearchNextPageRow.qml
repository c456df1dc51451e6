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
    // A load has returned; its end is told after the next frame, once the
    // new results are laid out and the row's visibility is measured again.
    property bool endPending: false

    function loadReturned() {
        const window = row.Window.window;
        if (!window) {
            gate.finished();
            return;
        }
        row.endPending = true;
        window.requestUpdate();
    }

    Connections {
        target: row.Window.window
        enabled: row.endPending

        function onFrameSwapped() {
            row.endPending = false;
            tracker.measure();
            gate.finished();
        }
    }

    implicitWidth: 200
    implicitHeight: spinner.height + 36

    NextPageGate {
        id: gate

        itemCount: row.itemCount
        onLoadRequested: {
            const load = row.load;
            if (load)
                load(() => row.loadReturned());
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
        id: tracker

        objectName: "nextPageVisibility"
        threshold: 0.01
        onReported: shown => gate.visibilityChanged(shown)
    }
}
