pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// The "Observed assistant requests" section of the settings sheet: read-only figures
// over the recent finished requests, redrawn as the request metrics publish.
Column {
    id: section

    property var model

    objectName: "settings.section.requestReliability"
    spacing: 10

    SettingsSectionHeader {
        title: "Observed assistant requests"
        symbol: "chart.bar.xaxis"
    }
    PlainLabel {
        objectName: "settings.requests.line"
        width: parent.width
        text: section.model.requestLine
        font.pixelSize: Theme.fontCaption
        color: Theme.textTertiary
        wrapMode: Text.Wrap
    }
    Rectangle {
        objectName: "settings.requests.card"
        width: parent.width
        height: rows.implicitHeight + 24
        radius: Theme.settingsCardRadius
        color: Theme.settingsCardFill

        Column {
            id: rows
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 7

            Repeater {
                model: section.model.requestRows

                Item {
                    id: row

                    required property var modelData

                    objectName: "settings.requests.row"
                    width: rows.width
                    height: Math.max(label.implicitHeight, value.implicitHeight)

                    PlainLabel {
                        id: label
                        objectName: "settings.requests.label"
                        width: Math.max(0, row.width - value.implicitWidth - 12)
                        text: row.modelData.label
                        font.pixelSize: Theme.fontCaption
                        color: Theme.textSecondary
                        wrapMode: Text.Wrap
                    }
                    PlainLabel {
                        id: value
                        objectName: "settings.requests.value"
                        anchors.right: parent.right
                        text: row.modelData.value
                        // Fixed-width digits, so the figures stay put as they change.
                        font.family: "monospace"
                        font.pixelSize: Theme.fontCaption
                    }
                }
            }
        }
    }
    PlainLabel {
        width: parent.width
        text: "A verified effect proves one action, such as opening your search. It does not prove a multi-step request finished. Effect-proof counts exclude older records without that evidence. Timings use explicit input-end events; missing evidence stays unavailable."
        font.pixelSize: Theme.fontMicro
        color: Theme.textFaint
        wrapMode: Text.Wrap
    }
}
