pragma ComponentBehavior: Bound
import QtQuick
import Quillmere.UI

// The "Individual action results" section of the settings sheet: the outcome counters
// of this run and of all time, and below them, once anything was logged, the recent
// activity with the ways to expand and clear it and to reset the counters.
Column {
    id: section

    property var model

    objectName: "settings.section.actionReliability"
    spacing: 10

    SettingsSectionHeader {
        title: "Individual action results"
        symbol: "checkmark.circle.fill"
    }
    SettingsExplanation {
        text: "Measured from real action results on this computer. Confirmed success excludes protected requests and actions whose result could not be verified, so the percentage is never a model confidence guess."
    }
    Rectangle {
        objectName: "settings.usage.card"
        width: parent.width
        height: usageRows.implicitHeight
        radius: Theme.settingsCardRadius
        color: Theme.settingsCardFill

        Column {
            id: usageRows
            width: parent.width

            Item {
                width: usageRows.width
                height: thisRunTitle.implicitHeight + 12

                PlainLabel {
                    id: thisRunTitle
                    x: parent.width - 12 - 2 * 90
                    width: 90
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignRight
                    text: "This run"
                    font.pixelSize: Theme.fontMicro
                    font.weight: Font.DemiBold
                    color: Theme.textFaint
                }
                PlainLabel {
                    x: parent.width - 12 - 90
                    width: 90
                    anchors.verticalCenter: parent.verticalCenter
                    horizontalAlignment: Text.AlignRight
                    text: "All time"
                    font.pixelSize: Theme.fontMicro
                    font.weight: Font.DemiBold
                    color: Theme.textFaint
                }
            }
            Repeater {
                model: section.model.usageRows

                Item {
                    id: usageRow

                    required property var modelData
                    readonly property bool emphasized: modelData.emphasized

                    objectName: "settings.usage.row"
                    width: usageRows.width
                    height: usageLabel.implicitHeight + 12

                    PlainLabel {
                        id: usageLabel
                        objectName: "settings.usage.label"
                        x: 12
                        width: Math.max(0, usageRow.width - 24 - 2 * 90)
                        anchors.verticalCenter: parent.verticalCenter
                        text: usageRow.modelData.label
                        font.pixelSize: Theme.fontCaption
                        color: usageRow.emphasized ? Theme.textTitle : Theme.textSecondary
                        elide: Text.ElideRight
                    }
                    PlainLabel {
                        objectName: "settings.usage.thisRun"
                        x: usageRow.width - 12 - 2 * 90
                        width: 90
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignRight
                        text: usageRow.modelData.thisRun
                        font.family: "monospace"
                        font.pixelSize: Theme.fontCaption
                        font.bold: usageRow.emphasized
                        color: usageRow.emphasized ? Theme.settingsGranted : Theme.textFeature
                    }
                    PlainLabel {
                        objectName: "settings.usage.allTime"
                        x: usageRow.width - 12 - 90
                        width: 90
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignRight
                        text: usageRow.modelData.allTime
                        font.family: "monospace"
                        font.pixelSize: Theme.fontCaption
                        font.bold: usageRow.emphasized
                        color: usageRow.emphasized ? Theme.settingsGranted : Theme.textFeature
                    }
                }
            }
        }
    }
    PlainLabel {
        width: parent.width
        text: "Protected means Quillmere intentionally blocked an unsafe, ambiguous, or unapproved action. Unverified outcomes are tracked internally but excluded from both success and failure."
        font.pixelSize: Theme.fontMicro
        color: Theme.settingsFootnote
        wrapMode: Text.Wrap
    }
    PlainLabel {
        objectName: "settings.activity.heading"
        visible: section.model.hasActivity
        topPadding: 4
        text: "Recent activity"
        font.pixelSize: Theme.fontFootnote
        font.weight: Font.DemiBold
        color: Theme.textBodyStrong
    }
    Rectangle {
        objectName: "settings.activity.log"
        visible: section.model.hasActivity
        width: parent.width
        height: activityRows.implicitHeight + 20
        radius: Theme.settingsCardRadius
        color: Theme.settingsLogFill

        Column {
            id: activityRows
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 6

            Repeater {
                model: section.model.activityRows

                Item {
                    id: activityRow

                    required property var modelData

                    objectName: "settings.activity.row"
                    width: activityRows.width
                    height: Math.max(kindIcon.y + kindIcon.height, time.y + time.implicitHeight, eventText.implicitHeight)

                    Item {
                        id: kindIcon
                        y: 1
                        width: 16
                        height: icon.implicitHeight

                        Symbol {
                            id: icon
                            objectName: "settings.activity.icon"
                            anchors.horizontalCenter: parent.horizontalCenter
                            size: Theme.fontMicro
                            weight: Font.DemiBold
                            name: activityRow.modelData.symbol
                            color: activityRow.modelData.kind === "user" ? Theme.settingsActivityUser
                                 : activityRow.modelData.kind === "tandrel" ? Theme.settingsActivityAssistant
                                 : Theme.settingsActivityCommand
                        }
                    }
                    PlainLabel {
                        id: time
                        objectName: "settings.activity.time"
                        x: kindIcon.width + 8
                        y: 1
                        text: activityRow.modelData.time
                        font.family: "monospace"
                        font.pixelSize: Theme.fontMicro
                        color: Theme.textPlaceholder
                    }
                    PlainLabel {
                        id: eventText
                        objectName: "settings.activity.text"
                        x: time.x + time.implicitWidth + 8
                        width: Math.max(0, activityRow.width - x)
                        text: activityRow.modelData.text
                        font.pixelSize: Theme.fontCaption
                        color: Theme.textBodyStrong
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }
    Row {
        objectName: "settings.activity.buttons"
        visible: section.model.hasActivity
        spacing: 10

        SettingsButton {
            identifier: "settings.activity.expand"
            visible: section.model.showsExpand
            text: section.model.expandTitle
            accessibleName: section.model.expandAccessibleName
            help: section.model.expandHelp
            onClicked: section.model.toggleExpanded()
        }
        SettingsButton {
            identifier: "settings.activity.clear"
            text: "Clear activity log"
            accessibleName: "Clear Quillmere activity log"
            help: "Remove the recent activity history"
            onClicked: section.model.clearActivity()
        }
        SettingsButton {
            identifier: "settings.activity.resetPerformance"
            text: "Reset performance stats"
            accessibleName: "Reset Quillmere performance statistics"
            help: "Reset the accumulated performance totals"
            onClicked: section.model.resetTotals()
        }
    }
}
