import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Quillmere.UI

// The voice pill at the foot of the window and what it stacks above itself: the
// provider-limit banner, a typed confirmation question, and either the typed
// transcript panel or the last two caption lines. Every text the user, the model
// or the provider wrote renders as plain text.
Item {
    id: hud

    readonly property var model: Env.hud

    objectName: "voiceHUD"
    implicitWidth: loader.implicitWidth
    implicitHeight: loader.implicitHeight
    width: implicitWidth
    height: implicitHeight

    KeysReturn {
        id: keysReturn
    }

    Loader {
        id: loader
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        active: hud.model !== null && hud.model !== undefined
        sourceComponent: stackComponent
    }

    // The marked lines read ids from outside their component: the tools see such ids
    // only in a file that binds its components, and the Loader above cannot take bound ones.
    Component {
        id: stackComponent

        ColumnLayout {
            id: stack

            readonly property var model: hud.model // qmllint disable unqualified
            // Phase changes move the stack on a spring; a change of limit notice eases.
            readonly property var spring: Env.spring(0.4, 0.85)
            readonly property var noticeEase: Env.easeInOut(0.25)
            // What a leaving panel keeps showing while it fades: the last notice and
            // the last caption lines it had.
            property var shownNotice: ({})
            property var shownCaptionLines: []
            // The frame time of the dot and the bars, on one timeline so that their frames
            // coincide; each frame redraws the whole window.
            property real indicatorTime: 0

            function holdNotice() {
                if (model.banner.id !== undefined) shownNotice = model.banner
            }
            function holdCaptionLines() {
                if (model.captionLines.length > 0) shownCaptionLines = model.captionLines
            }

            spacing: 0
            Timer {
                readonly property int every: stack.model.indicatorFrameInterval(stack.model.statusDotAnimates,
                                                                                stack.model.showsEqualizer,
                                                                                stack.model.equalizerActive,
                                                                                stack.Window.active)
                interval: Math.max(every, 1)
                repeat: true
                triggeredOnStart: true
                running: every > 0 && stack.visible && !Env.reduceMotion
                onTriggered: stack.indicatorTime = stack.model.frameTime()
            }
            Component.onCompleted: {
                holdNotice()
                holdCaptionLines()
            }
            Connections {
                target: stack.model
                function onBannerChanged() { stack.holdNotice() }
                function onCaptionLinesChanged() { stack.holdCaptionLines() }
            }

            HudStackSlot {
                id: bannerSlot
                objectName: "providerLimitBannerSlot"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 560
                shown: stack.model.banner.id !== undefined
                motion: stack.noticeEase

                ProviderLimitBanner {
                    id: limitBanner
                    objectName: "providerLimitBanner"
                    anchors.fill: parent
                    notice: stack.shownNotice
                    onOpenSettings: stack.model.openSettings()
                    Behavior on tint {
                        enabled: !Env.reduceMotion && bannerSlot.revealed === 1
                        ColorAnimation {
                            duration: stack.noticeEase.duration
                            easing: stack.noticeEase.easing
                        }
                    }
                }
            }

            HudStackSlot {
                objectName: "confirmationCardSlot"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 560
                shown: stack.model.confirmationId.length > 0
                slides: false

                Item {
                    id: confirmation
                    objectName: "confirmationCard"

                    property string shownId: ""

                    function arm() {
                        const id = stack.model.confirmationId
                        if (visible && id.length > 0 && id !== shownId) {
                            shownId = id
                            stack.model.confirmationShown(id)
                        } else if (id.length === 0) {
                            shownId = ""
                        }
                    }

                    anchors.fill: parent
                    implicitHeight: confirmationColumn.implicitHeight + 28
                    onVisibleChanged: arm()
                    Component.onCompleted: arm()
                    Connections {
                        target: stack.model
                        function onChanged() { confirmation.arm() }
                    }
                    Accessible.role: Accessible.StaticText
                    Accessible.name: stack.model.confirmationQuestion + ". Reply using the keyboard button below."

                    GlassSurface {
                        anchors.fill: parent
                        cornerRadius: Theme.hudPanelRadius
                        tintOpacity: 0.4
                    }
                    ColumnLayout {
                        id: confirmationColumn
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: Theme.stackSpacingTight
                        PlainLabel {
                            objectName: "confirmationQuestion"
                            Layout.fillWidth: true
                            text: stack.model.confirmationQuestion
                            font.weight: Font.Medium
                            wrapMode: Text.Wrap
                        }
                        Text {
                            text: "Reply using the keyboard button below."
                            color: Theme.textCaption
                            font.pixelSize: Theme.fontCaption
                        }
                    }
                }
            }

            HudStackSlot {
                objectName: "typedTranscriptPanelSlot"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 560
                shown: stack.model.showsTextTranscript
                slides: false

                TypedTranscriptPanel {
                    objectName: "typedTranscriptPanel"
                    anchors.fill: parent
                }
            }

            HudStackSlot {
                objectName: "captionsPanelSlot"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 560
                shown: stack.model.showsCaptions
                motion: stack.spring

                Item {
                    id: captionsPanel
                    objectName: "captionsPanel"
                    anchors.fill: parent
                    implicitHeight: captionColumn.implicitHeight + 20

                    GlassSurface {
                        anchors.fill: parent
                        cornerRadius: Theme.hudPanelRadius
                        tintOpacity: 0.4
                    }
                    ColumnLayout {
                        id: captionColumn
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        anchors.topMargin: 10
                        anchors.bottomMargin: 10
                        spacing: Theme.listSpacing
                        Repeater {
                            model: stack.shownCaptionLines
                            RowLayout {
                                id: captionRow
                                required property var modelData
                                objectName: "captionRow"
                                Layout.fillWidth: true
                                spacing: Theme.groupSpacing
                                Text {
                                    Layout.alignment: Qt.AlignTop
                                    text: captionRow.modelData.assistant ? "Quillmere" : "You"
                                    color: captionRow.modelData.assistant ? Theme.transcriptAssistant : Theme.transcriptUser
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.fontCaption
                                    font.weight: Font.DemiBold
                                }
                                PlainLabel {
                                    objectName: "captionText"
                                    Layout.fillWidth: true
                                    text: captionRow.modelData.text
                                    color: Theme.textListItem
                                    font.pixelSize: Theme.fontFootnote
                                    wrapMode: Text.Wrap
                                    maximumLineCount: stack.model.captionsLimited ? 2 : 2147483647 // qmllint disable unqualified
                                    elide: Text.ElideNone
                                }
                            }
                        }
                    }
                }
            }

            Item {
                id: pill
                objectName: "voicePill"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: pillRow.implicitWidth + 36
                implicitHeight: pillRow.implicitHeight + 24
                Behavior on implicitWidth {
                    enabled: !Env.reduceMotion
                    NumberAnimation {
                        duration: stack.spring.duration
                        easing: stack.spring.easing
                    }
                }

                SoftShadow {
                    anchors.fill: parent
                    cornerRadius: Theme.voicePillRadius
                    blur: 24
                    offsetY: 10
                    strength: 0.4
                }
                GlassSurface {
                    anchors.fill: parent
                    cornerRadius: Theme.voicePillRadius
                    tintOpacity: 0.42
                }
                RowLayout {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: Theme.pillRowSpacing

                    Item {
                        id: micButton
                        objectName: "microphoneButton"
                        implicitWidth: 38
                        implicitHeight: 38
                        Rectangle {
                            anchors.fill: parent
                            radius: 19
                            color: stack.model.running ? Theme.micRunningFill : Theme.micFill
                            Behavior on color {
                                enabled: !Env.reduceMotion
                                ColorAnimation {
                                    duration: stack.spring.duration
                                    easing: stack.spring.easing
                                }
                            }
                        }
                        Symbol {
                            objectName: "microphoneSymbol"
                            anchors.centerIn: parent
                            name: stack.model.microphoneSymbol
                            size: 15
                            weight: Font.DemiBold
                            color: stack.model.running ? Theme.textOnAccent : Theme.textPrimary
                        }
                        MouseArea {
                            id: micArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: stack.model.toggleVoice()
                        }
                        HelpTip {
                            text: stack.model.microphoneTooltip
                            visible: micArea.containsMouse
                        }
                    }

                    HudIconButton {
                        id: keyboardButton
                        objectName: "keyboardButton"
                        symbol: "keyboard"
                        symbolSize: 16
                        ink: Theme.hudIcon
                        label: "Type a command to Quillmere"
                        help: "Type a Quillmere command \u2014 no microphone needed"
                        onClicked: stack.model.toggleComposer()

                        Popup {
                            id: composerPopup
                            objectName: "commandComposerPopup"
                            parent: keyboardButton
                            x: (keyboardButton.width - width) / 2
                            // Above the pill, clear of its top padding.
                            y: -height - 22
                            padding: 0
                            visible: stack.model.showingCommandComposer
                            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
                            onAboutToShow: keysReturn.remember() // qmllint disable unqualified
                            onClosed: {
                                stack.model.showingCommandComposer = false
                                keysReturn.giveBack()
                            }
                            onOpened: composerContent.focusField()
                            background: Rectangle {
                                radius: Theme.popoverRadius
                                color: Theme.popoverBackground
                                border.width: 1
                                border.color: Theme.popoverBorder
                            }
                            // Made at once rather than deferred: opening the popup focuses it by id.
                            contentItem: CommandComposer { // qmllint disable deferred-property-id
                                id: composerContent
                                objectName: "commandComposer"
                            }
                        }
                    }

                    HudIconButton {
                        objectName: "historyButton"
                        visible: stack.model.showsHistoryButton
                        symbol: "text.bubble"
                        symbolSize: 15
                        ink: stack.model.showsTextTranscript ? Theme.textPrimary : Theme.hudIconIdle
                        label: "Typed command history"
                        help: "Show or hide commands sent with the keyboard and their replies"
                        onClicked: stack.model.toggleTranscript()
                    }

                    ColumnLayout {
                        spacing: Theme.lineSpacingTight
                        RowLayout {
                            spacing: Theme.iconLabelSpacingChip
                            StatusDot {
                                objectName: "statusDot"
                                Layout.alignment: Qt.AlignVCenter
                                color: Theme.voiceStatusDot(stack.model.phaseKind)
                                Behavior on color {
                                    enabled: !Env.reduceMotion
                                    ColorAnimation {
                                        duration: stack.spring.duration
                                        easing: stack.spring.easing
                                    }
                                }
                                animates: stack.model.statusDotAnimates
                                frameTime: stack.indicatorTime
                            }
                            PlainLabel {
                                objectName: "phaseLabel"
                                Layout.maximumWidth: 260
                                text: stack.model.phaseLabel
                                font.weight: Font.Medium
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            PlainLabel {
                                objectName: "workspaceLabel"
                                visible: stack.model.workspaceName.length > 0
                                text: "\u00B7  " + stack.model.workspaceName
                                font.pixelSize: Theme.fontFootnote
                                font.weight: Font.Medium
                                color: Theme.textLabel
                                maximumLineCount: 1
                            }
                        }
                        PlainLabel {
                            objectName: "hintLine"
                            text: stack.model.hintLine
                            font.pixelSize: Theme.fontCaption
                            color: Theme.textCaption
                        }
                    }

                    EqualizerBars {
                        objectName: "equalizer"
                        visible: stack.model.showsEqualizer
                        active: stack.model.equalizerActive
                        frameTime: stack.indicatorTime
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 20
                    }
                }
            }
        }
    }
}
