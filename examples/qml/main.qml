// SPDX-License-Identifier: MIT
import QtQuick
import Quorvel

Window {
    id: window

    // From the command line: a GIF to fetch (shown first, while it arrives),
    // and how many of the first tile's frames to show before quitting (0:
    // play until the window is closed).
    property url remoteSource
    property int framesWanted: 0
    property int framesShown: 0

    readonly property var localTiles: [
        { caption: qsTr("as made") },
        { caption: qsTr("half speed"), speed: 0.5 },
        { caption: qsTr("double speed"), speed: 2.0 },
        { caption: qsTr("mirrored"), mirror: true },
        { caption: qsTr("stretched"), fillMode: Image.Stretch },
        { caption: qsTr("cropped"), fillMode: Image.PreserveAspectCrop },
        { caption: qsTr("upside down"), mirrorVertically: true },
        { caption: qsTr("paused at frame 10"), paused: true, frame: 9 }
    ]

    width: 4 * 160
    height: 2 * 190 + (remoteSource.toString() ? 190 : 0)
    visible: true
    title: qsTr("Animations in a GridView")
    color: "#f4f1ea"

    function frameShown() {
        if (framesWanted > 0 && ++framesShown === framesWanted)
            Qt.exit(0)
    }

    Timer {
        running: window.framesWanted > 0
        interval: 10000
        onTriggered: {
            console.warn("qmlgrid: no", window.framesWanted, "frames within 10 s")
            Qt.exit(1)
        }
    }

    GridView {
        anchors.fill: parent
        cellWidth: 160
        cellHeight: 190
        model: window.remoteSource.toString()
            ? [{ caption: qsTr("from the network"), source: window.remoteSource }].concat(window.localTiles)
            : window.localTiles

        delegate: Column {
            id: tile
            required property var modelData
            required property int index
            width: GridView.view.cellWidth
            padding: 8
            spacing: 4

            QuorvelImage {
                id: image
                width: tile.width - 16
                height: 140
                clip: true
                source: tile.modelData.source ?? "qrc:/animation.gif"
                speed: tile.modelData.speed ?? 1.0
                mirror: tile.modelData.mirror ?? false
                mirrorVertically: tile.modelData.mirrorVertically ?? false
                fillMode: tile.modelData.fillMode ?? Image.PreserveAspectFit
                paused: tile.modelData.paused ?? false
                Component.onCompleted: if (tile.modelData.frame !== undefined) currentFrame = tile.modelData.frame

                onFrameChanged: if (tile.index === 0) window.frameShown()
                onStatusChanged: if (image.status === QuorvelImage.Error && window.framesWanted > 0) {
                    console.warn("qmlgrid: cannot show", source)
                    Qt.exit(1)
                }
            }
            Text {
                width: image.width
                horizontalAlignment: Text.AlignHCenter
                text: tile.modelData.caption
            }
            Text {
                width: image.width
                horizontalAlignment: Text.AlignHCenter
                color: "#6b6256"
                text: image.status === QuorvelImage.Loading
                    ? qsTr("loading, %1 %").arg(Math.round(image.progress * 100))
                    : image.status === QuorvelImage.Error
                        ? qsTr("cannot be shown")
                        : qsTr("frame %1 of %2").arg(image.currentFrame + 1).arg(image.frameCount)
            }
        }
    }
}
