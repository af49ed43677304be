import QtQuick
import QtQuick.Controls.Basic
import Quillmere.UI

// The first-run setup: one page at a time on a glass card, the step indicator
// under it, the whole scrolling when the window is short. Its state lives in the
// onboarding view model, which starts afresh each time this view is shown.
Item {
    id: view

    readonly property var model: Env.onboarding
    readonly property int step: model ? model.step : 0
    readonly property var pageSpring: Env.spring(0.45, 0.86)
    readonly property var markSpring: Env.spring(0.4, 0.8)
    // The page on show. The pages share no type, only a defaultAction() each.
    readonly property var shownPage: page.item

    objectName: "onboarding"
    focus: true

    Component.onCompleted: {
        if (model)
            model.appear()
        view.forceActiveFocus()
    }
    Component.onDestruction: {
        if (model)
            model.disappear()
    }

    // Return runs the page's main action wherever the focus is on it.
    Keys.onReturnPressed: if (view.shownPage) view.shownPage.defaultAction()
    Keys.onEnterPressed: if (view.shownPage) view.shownPage.defaultAction()

    Flickable {
        id: scroller
        objectName: "onboardingScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, content.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }

        Column {
            id: content
            width: scroller.width
            y: Math.max(24, (scroller.height - implicitHeight) / 2)
            spacing: Theme.onboardingCardSpacing

            Item {
                id: card
                objectName: "onboardingCard"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(560, scroller.width - 48)
                height: (view.shownPage ? view.shownPage.implicitHeight : 0) + 76

                SoftShadow {
                    anchors.fill: parent
                    cornerRadius: Theme.onboardingCardRadius
                    blur: 34
                    offsetY: 14
                    strength: 0.45
                }
                GlassSurface {
                    anchors.fill: parent
                    cornerRadius: Theme.onboardingCardRadius
                    tintOpacity: 0.45
                    active: true
                }
                Loader {
                    id: page
                    x: 38
                    y: 38
                    width: card.width - 76
                    sourceComponent: [welcomePage, keyPage, permissionsPage, finishPage][view.step] || welcomePage
                    onLoaded: {
                        item.opacity = 0
                        pageIn.restart()
                        if (!item.takeFocus || !item.takeFocus())
                            view.forceActiveFocus()
                    }

                    NumberAnimation {
                        id: pageIn
                        target: page.item
                        property: "opacity"
                        to: 1
                        duration: view.pageSpring.duration
                        easing: view.pageSpring.easing
                    }
                }
            }

            Row {
                objectName: "onboardingStepIndicator"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: Theme.groupSpacing

                // The marks read the view's ids from inside their delegate: the tools see such
                // ids only in a file that binds its components, and the page Loader cannot take
                // bound ones. The pages below read them the same way.
                // qmllint disable unqualified
                Repeater {
                    model: view.model ? view.model.stepCount : 4

                    Rectangle {
                        required property int index

                        objectName: "onboardingStepMark"
                        width: index === view.step ? 26 : 8
                        height: 8
                        radius: 4
                        color: index <= view.step ? Theme.stepMark : Theme.stepMarkAhead

                        Behavior on width {
                            NumberAnimation { duration: view.markSpring.duration; easing: view.markSpring.easing }
                        }
                        Behavior on color {
                            ColorAnimation { duration: view.markSpring.duration; easing: view.markSpring.easing }
                        }
                    }
                }
                // qmllint enable unqualified
            }
        }
    }

    // qmllint disable unqualified
    Component {
        id: welcomePage
        OnboardingWelcomePage { model: view.model }
    }
    Component {
        id: keyPage
        OnboardingKeyPage { model: view.model }
    }
    Component {
        id: permissionsPage
        OnboardingPermissionsPage { model: view.model }
    }
    Component {
        id: finishPage
        OnboardingFinishPage { model: view.model }
    }
    // qmllint enable unqualified
}
