import QtGraphicalEffects 1.15
import QtQuick 2.15
import Tarvane 2.0

// A horizontal level meter over a scale from -70 dB to 0 dB. Its owner hands
// `instance` to the native side, which feeds it.
Column {
    id: root

    readonly property alias instance: meter

    spacing: 5

    Item {
        width: root.width
        height: 25

        Rectangle {
            id: mask

            anchors.fill: parent
            radius: 4
            visible: false
        }

        VolumeMeterItem {
            id: meter

            objectName: "volumeMeterItem"
            anchors.fill: parent
            orientation: VolumeMeterItem.Horizontal
            layer.enabled: true

            layer.effect: OpacityMask {
                maskSource: mask
            }

        }

    }

    // Drawn at twice the size and shown at half, for sharp lines and text.
    Item {
        width: root.width
        height: 20

        Canvas {
            id: scale

            objectName: "volumeMeterScale"
            width: Math.max(1, root.width * 2)
            height: 40
            scale: 0.5
            transformOrigin: Item.TopLeft
            onWidthChanged: requestPaint()
            onHeightChanged: requestPaint()
            onPaint: {
                var context = getContext("2d");
                context.reset();
                context.strokeStyle = "#424242";
                context.fillStyle = "#424242";
                context.lineWidth = 1;
                context.font = "18px 'Roboto Mono'";
                var steps = [10, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6];
                var db = -70;
                for (var i = 0; i <= steps.length; ++i) {
                    var x = Math.round((db + 70) / 70 * (width - 1)) + 0.5;
                    var longTick = i % 2 === 0;
                    context.beginPath();
                    context.moveTo(x, 0);
                    context.lineTo(x, longTick ? height / 8 : height / 16);
                    context.stroke();
                    if (!longTick) {
                        var label = db + "dB";
                        var labelWidth = context.measureText(label).width;
                        var left = db === 0 ? x - labelWidth : x - labelWidth / 2;
                        context.strokeText(label, left, height * 3 / 4);
                    }
                    if (i < steps.length)
                        db += steps[i];

                }
            }
        }

    }

}
