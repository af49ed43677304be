pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Quillmere.UI

// The live strip at the foot of the transcript while the agent works: a spinner, what it
// does and for how long, the task, a progress detail and, after a long silence, a notice
// that Stop ends the turn. The strip's values come from the transcript, which redraws
// them each second, only while this strip shows in the active window: each beat draws the
// whole window again, and a window left behind another holds its clock until it is back.
Rectangle {
    id: strip

    required property AgentChatTranscriptViewModel transcript

    readonly property AgentChatActivityStrip activity: transcript.activity
    readonly property bool clockShown: visible && activity.shows && strip.Window.active

    objectName: "agentChatActivity"
    implicitHeight: column.implicitHeight
    color: Theme.faded(Theme.shadow, 0.18)

    onClockShownChanged: transcript?.setClockShown("activity", clockShown)
    Component.onCompleted: if (clockShown) transcript.setClockShown("activity", true)
    Component.onDestruction: transcript?.setClockShown("activity", false)

    Column {
        id: column
        width: parent.width
        leftPadding: 14
        rightPadding: 14
        topPadding: 8
        bottomPadding: 8
        spacing: 4

        Row {
            spacing: 7
            // An indeterminate spinner of our own, held still under reduced motion and while
            // the window is not the active one. Its mark and the status line beside it (the
            // clock) are drawn over the window's cached picture where they may be: each beat
            // or second would draw the whole window again.
            Item {
                id: spinner
                objectName: "agentChatActivitySpinner"
                anchors.verticalCenter: parent.verticalCenter
                width: 12
                height: 12
                Item {
                    id: turningMark
                    width: spinner.width
                    height: spinner.height
                    Shape {
                        anchors.fill: parent
                        antialiasing: true
                        ShapePath {
                            strokeColor: Theme.chatInkSecondary
                            strokeWidth: 1.5
                            fillColor: "transparent"
                            capStyle: ShapePath.RoundCap
                            PathAngleArc {
                                centerX: 6
                                centerY: 6
                                radiusX: 5
                                radiusY: 5
                                startAngle: 0
                                sweepAngle: 270
                            }
                        }
                    }
                    // Once a second, on the beat every motion on screen shares.
                    rotation: 0.36 * (turning.elapsed % 1000)
                }
                MotionBeat {
                    id: turning
                    running: strip.visible && strip.Window.active && !Env.reduceMotion
                }
                MotionLift {
                    target: turningMark
                    active: turning.running
                }
            }
            // The line is read here, where it stands, wherever it is drawn.
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: statusLine.implicitWidth
                height: statusLine.implicitHeight
                Accessible.role: Accessible.StaticText
                Accessible.name: statusLine.text
                PlainLabel {
                    id: statusLine
                    objectName: "agentChatActivityStatus"
                    Accessible.ignored: true
                    text: strip.activity.statusLine
                    color: Theme.chatInkSecondary
                    font.pixelSize: Theme.fontFootnote
                    font.weight: Font.Medium
                }
                // Behind another window too: a streamed reply reads the line anew.
                MotionLift {
                    target: statusLine
                    active: strip.visible && strip.activity.shows
                }
            }
        }
        PlainLabel {
            objectName: "agentChatActivityTask"
            visible: strip.activity.showsTask
            width: column.width - 28
            text: strip.activity.taskLine
            color: Theme.chatInkSecondary
            font.pixelSize: Theme.fontFootnote
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            HoverHandler { id: taskHover }
            HelpTip {
                text: strip.activity.task
                visible: taskHover.hovered && text.length > 0
            }
        }
        PlainLabel {
            objectName: "agentChatActivityDetail"
            visible: strip.activity.showsDetail
            width: column.width - 28
            text: strip.activity.detail
            color: Theme.chatInkSecondary
            font.pixelSize: Theme.fontCaption
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            HoverHandler { id: detailHover }
            HelpTip {
                text: strip.activity.detail
                visible: detailHover.hovered && text.length > 0
            }
        }
        // Its count of silent seconds moves every second: drawn over the cached picture as
        // the status line is, and read here.
        Item {
            visible: strip.activity.showsStallNotice
            width: column.width - 28
            height: stallNotice.implicitHeight
            Accessible.role: Accessible.StaticText
            Accessible.name: stallNotice.text
            PlainLabel {
                id: stallNotice
                objectName: "agentChatActivityStall"
                width: column.width - 28
                text: strip.activity.stallNotice
                color: Theme.chatInkSecondary
                font.pixelSize: Theme.fontCaption
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
            MotionLift {
                target: stallNotice
                active: strip.clockShown && strip.activity.showsStallNotice
            }
        }
    }
}
