import QtQuick
import Nadrel.Views

// A small circular progress indicator: an arc of `value` (0...1) when
// determinate, else a turning quarter arc.
Canvas {
    id: ring

    property bool determinate: true
    property real value: 0
    property real turn

    onValueChanged: requestPaint()
    onDeterminateChanged: requestPaint()
    onTurnChanged: requestPaint()

    NumberAnimation on turn {
        running: !ring.determinate && ring.visible
        from: 0
        to: 1
        duration: 900
        loops: Animation.Infinite
    }

    onPaint: {
        const context = getContext("2d");
        context.reset();
        const r = Math.min(width, height) / 2 - 2;
        context.lineWidth = 2.5;
        context.strokeStyle = Qt.rgba(0.5, 0.5, 0.5, 0.35);
        context.beginPath();
        context.arc(width / 2, height / 2, r, 0, 2 * Math.PI);
        context.stroke();
        context.strokeStyle = Theme.accent;
        context.beginPath();
        const start = ring.determinate ? -Math.PI / 2 : 2 * Math.PI * ring.turn;
        const sweep = ring.determinate ? 2 * Math.PI * Math.max(0, Math.min(1, ring.value)) : Math.PI / 2;
        if (sweep > 0) {
            context.arc(width / 2, height / 2, r, start, start + sweep);
            context.stroke();
        }
    }
}
