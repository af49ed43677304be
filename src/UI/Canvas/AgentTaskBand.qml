import QtQuick

// The task an agent works on, in one line between the card's header and its content,
// tinted in the agent's colour. Absent (no height) while the task is empty.
Rectangle {
    id: band

    property var session: null
    readonly property bool shown: session !== null && session.taskSummary.length > 0

    objectName: "agentTaskBand"
    visible: shown
    height: shown ? summary.implicitHeight + 12 : 0
    color: session ? Theme.withAlpha(session.tint, 0.12) : "transparent"

    Rectangle {
        // The hairline between header and band.
        width: parent.width
        height: 0.5
        color: Theme.cardHairline
    }
    Rectangle {
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 5
        height: 5
        radius: 2.5
        color: band.session ? band.session.tint : "transparent"
    }
    PlainLabel {
        id: summary
        objectName: "agentTaskSummary"
        x: 14 + 5 + 7
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, band.width - x - 14)
        text: band.session ? band.session.taskSummary : ""
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: Theme.fontBody
        font.weight: Font.DemiBold
        color: Theme.textStrong
    }
}
