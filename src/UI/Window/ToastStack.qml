import QtQuick
import Quillmere.UI

// The toasts, oldest on top, each sliding in from and out to the trailing edge.
ListView {
    id: stack

    readonly property var motion: Env.spring(0.4, 0.85)

    objectName: "toastStack"
    width: 340
    implicitWidth: 340
    height: contentHeight
    implicitHeight: contentHeight
    spacing: Theme.stackSpacing
    interactive: false
    model: Env.toasts

    delegate: ToastCard {
        onDismissRequested: Env.toasts.dismiss(toastID)
        onActionRequested: Env.toasts.performAction(toastID)
    }

    add: Transition {
        NumberAnimation { property: "x"; from: stack.width + 18; to: 0; duration: stack.motion.duration; easing: stack.motion.easing }
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: stack.motion.duration; easing: stack.motion.easing }
    }
    remove: Transition {
        NumberAnimation { property: "x"; to: stack.width + 18; duration: stack.motion.duration; easing: stack.motion.easing }
        NumberAnimation { property: "opacity"; to: 0; duration: stack.motion.duration; easing: stack.motion.easing }
    }
    displaced: Transition {
        NumberAnimation { property: "y"; duration: stack.motion.duration; easing: stack.motion.easing }
    }
}
